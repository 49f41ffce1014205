; Benchmark ROM: four Namco 163 wavetable channels playing changing notes
; and the 163's IRQ every 32 scanlines, with the picture on.
MAPPER = 19
BOARD_EARLY = 1

; Nametables in the console's own memory, vertically mirrored, as games
; set them up; the board powers on with CHR page 0 in all four.
.macro board_early
  lda #$E0
  sta $C000
  sta $D000
  lda #$E1
  sta $C800
  sta $D800
.endmacro

; The sound RAM port at `addr`, counting up with each access.
.macro port addr
  lda #($80 | addr)
  sta $F800
.endmacro

; 3637 CPU cycles, about 32 lines, to $7FFF.
.macro arm_irq
  lda #$CA
  sta $5000
  lda #$F1
  sta $5800
.endmacro

.macro board_setup
  port $00                   ; a 32-sample triangle wave at sample 0
  ldx #0
: lda wave, x
  sta $4800
  inx
  cpx #16
  bne :-
  port $60                   ; channels 4-7; $7F enables four channels
  ldx #0
: lda voices, x
  sta $4800
  inx
  cpx #32
  bne :-
  arm_irq
.endmacro

.macro board_frame
  and #$07
  bne :+
  port $78                   ; channel 7's pitch moves
  lda frame
  sta $4800
  port $60                   ; and channel 4's, the other way
  lda frame
  eor #$FF
  sta $4800
:
.endmacro

.macro board_irq
  arm_irq
.endmacro

.include "../vrc24/bench.inc"

wave:
  .byte $10, $32, $54, $76, $98, $BA, $DC, $FE, $EF, $CD, $AB, $89, $67, $45, $23, $01
voices:                      ; frequency, phase, length and address, volume
  .byte $00, $00, $20, $00, $E0, $00, $00, $0F
  .byte $80, $00, $18, $00, $E0, $00, $00, $0C
  .byte $40, $00, $30, $00, $E0, $00, $00, $0A
  .byte $00, $00, $28, $00, $E0, $00, $00, $3F
