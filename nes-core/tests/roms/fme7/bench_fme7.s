; Benchmark ROM: the three 5B squares playing changing notes (one of them on
; the envelope) and the FME-7 IRQ every 32 scanlines, with the picture on.
MAPPER = 69

.macro command number, value
  lda #number
  sta $8000
  lda #value
  sta $A000
.endmacro

.macro sound reg, value
  lda #reg
  sta $C000
  lda #value
  sta $E000
.endmacro

; 3637 CPU cycles, about 32 lines, to the counter's wrap.
.macro arm_irq
  command 14, $35
  command 15, $0E
  command 13, $81
.endmacro

.macro board_setup
  command 8, $C0             ; PRG RAM at $6000
  sound 0, $80               ; tone periods
  sound 1, $01
  sound 2, $C0
  sound 3, $00
  sound 4, $40
  sound 5, $02
  sound 7, $38               ; tones on, noise off
  sound 8, $0F
  sound 9, $0A
  sound 10, $10              ; the third tone follows the envelope
  sound 11, $00
  sound 12, $02
  sound 13, $0E              ; rising sawtooth, repeating
  arm_irq
.endmacro

.macro board_frame
  and #$07
  bne :+
  lda #0                     ; the first two tones move
  sta $C000
  lda frame
  sta $E000
  lda #2
  sta $C000
  lda frame
  eor #$FF
  sta $E000
:
.endmacro

.macro board_irq
  arm_irq
.endmacro

.include "../vrc24/bench.inc"
