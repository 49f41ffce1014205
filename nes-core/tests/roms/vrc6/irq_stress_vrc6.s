; Stress ROM for the VRC6 IRQ counter beside everything else that ends a
; quiet stretch: the IRQ every few dozen to few hundred cycles in cycle mode
; and every few lines in scanline mode, switched between the two, its latch,
; control and acknowledge written in the handler with a sound write among
; them, the three channels playing, an APU pulse with envelope and sweep, a
; looping DMC sample and the APU frame IRQ, with the picture on.
MAPPER = 24
irqn = $11
.include "apu_stress.inc"

.macro board_setup
  lda #$80                   ; PRG RAM on, vertical mirroring
  sta $B003
  lda #$00
  sta $9003
  lda #$3F                   ; pulse 1: duty 3, volume 15
  sta $9000
  lda #$80
  sta $9001
  lda #$81
  sta $9002
  lda #$23                   ; saw
  sta $B000
  lda #$00
  sta $B001
  lda #$82
  sta $B002
  apu_stress_setup
  lda #$F0
  sta $F000
  lda #$07                   ; cycle mode, on, on again after acknowledge
  sta $F001
.endmacro

.macro board_frame
  and #$03
  bne :+
  lda frame                  ; pulse 1's note moves
  sta $9001
  apu_stress_frame
:
.endmacro

; Every eighth IRQ rewrites the control (mode from the count), the others
; only acknowledge; a sound write sits between latch and acknowledge.
.macro board_irq
  lda $4015                  ; acknowledges the frame IRQ
  inc irqn
  lda irqn
  ora #$80                   ; latch $80-$FF
  sta $F000
  sta $B001
  lda irqn
  and #$07
  bne :+
  lda irqn
  lsr a
  lsr a
  and #$04                   ; the mode from bit 3 of the count
  ora #$03
  sta $F001
  jmp :++
: sta $F002
:
.endmacro

.include "../vrc24/bench.inc"
