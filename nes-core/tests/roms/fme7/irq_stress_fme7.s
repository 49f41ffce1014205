; Stress ROM for the FME-7 IRQ counter beside everything else that ends a
; quiet stretch: the counter re-armed in the handler with a period that
; moves from a few dozen to a few thousand cycles, now and then left to
; count on without a re-arm or only acknowledged, a sound write among the
; commands, the 5B squares playing, an APU pulse with envelope and sweep,
; a looping DMC sample and the APU frame IRQ, with the picture on.
MAPPER = 69
irqn = $11
.include "apu_stress.inc"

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

.macro board_setup
  command 8, $C0             ; PRG RAM at $6000
  sound 0, $80               ; tone periods
  sound 1, $01
  sound 2, $C0
  sound 3, $00
  sound 7, $3C               ; two tones on, noise off
  sound 8, $0F
  sound 9, $10               ; the second tone follows the envelope
  sound 11, $00
  sound 12, $01
  sound 13, $0E              ; rising sawtooth, repeating
  apu_stress_setup
  command 14, $80
  command 15, $00
  command 13, $81
.endmacro

.macro board_frame
  and #$03
  bne :+
  lda #0                     ; the first tone moves
  sta $C000
  lda frame
  sta $E000
  apu_stress_frame
:
.endmacro

; The low byte from the count, the high byte 0-3 from its top bits; every
; eighth IRQ only acknowledges (the counter runs on from $FFFF), a sound
; write sits between the counter and the control.
.macro board_irq
  lda $4015                  ; acknowledges the frame IRQ
  inc irqn
  lda irqn
  and #$07
  beq :+
  lda #14
  sta $8000
  lda irqn
  ora #$20
  sta $A000
  lda #15
  sta $8000
  lda irqn
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  lsr a
  sta $A000
  lda #2
  sta $C000
  lda irqn
  sta $E000
: lda #13
  sta $8000
  lda #$81
  sta $A000
.endmacro

.include "../vrc24/bench.inc"
