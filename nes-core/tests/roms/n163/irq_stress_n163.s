; Stress ROM for the Namco 163 IRQ counter beside everything else that ends
; a quiet stretch: the counter re-armed in the handler with a period that
; moves from a few dozen to about a thousand cycles (now and then its low
; byte read back first), a sound write between its two bytes, four
; wavetable channels playing, an APU pulse with envelope and sweep, a
; looping DMC sample and the APU frame IRQ, with the picture on.
MAPPER = 19
BOARD_EARLY = 1
irqn = $11
.include "apu_stress.inc"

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
  apu_stress_setup
  lda #$80
  sta $5000
  lda #$FF
  sta $5800
.endmacro

.macro board_frame
  and #$03
  bne :+
  port $78                   ; channel 7's pitch moves
  lda frame
  sta $4800
  apu_stress_frame
:
.endmacro

; The low byte from the count, the high byte $FC-$FF from its top bits.
.macro board_irq
  lda $4015                  ; acknowledges the frame IRQ
  inc irqn
  lda irqn
  and #$03
  bne :+
  lda $5000
: lda irqn
  sta $5000
  port $70
  lda irqn
  sta $4800
  lda irqn
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  ora #$FC
  sta $5800
.endmacro

.include "../vrc24/bench.inc"

wave:
  .byte $10, $32, $54, $76, $98, $BA, $DC, $FE, $EF, $CD, $AB, $89, $67, $45, $23, $01
voices:                      ; frequency, phase, length and address, volume
  .byte $00, $00, $20, $00, $E0, $00, $00, $0F
  .byte $80, $00, $18, $00, $E0, $00, $00, $0C
  .byte $40, $00, $30, $00, $E0, $00, $00, $0A
  .byte $00, $00, $28, $00, $E0, $00, $00, $3F
