; Stress ROM for the VRC7 IRQ counter beside everything else that ends a
; quiet stretch: the IRQ every few dozen to few hundred cycles in cycle mode
; and every few lines in scanline mode, switched between the two, its latch,
; control and acknowledge written in the handler with a sound write among
; them, the FM channels playing, an APU pulse with envelope and sweep, a
; looping DMC sample and the APU frame IRQ, with the picture on.
MAPPER = 85
irqn = $11
.include "apu_stress.inc"

.include "vrc7_sound.inc"

.macro board_setup
  lda #$80                   ; PRG RAM on, vertical mirroring
  sta $E000
  sound $30, $10
  sound $31, $52
  sound $32, $94
  sound $10, $AC
  sound $11, $C0
  sound $12, $20
  sound $20, $38
  sound $21, $3A
  sound $22, $36
  apu_stress_setup
  lda #$F0
  sta $E010
  lda #$07                   ; cycle mode, on, on again after acknowledge
  sta $F000
.endmacro

.macro board_frame
  and #$03
  bne :+
  lda #$11                   ; channel 1's note moves
  sta $9010
  lda frame
  sta $9030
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
  sta $E010
  lda #$12
  sta $9010
  lda irqn
  sta $9030
  lda irqn
  and #$07
  bne :+
  lda irqn
  lsr a
  lsr a
  and #$04                   ; the mode from bit 3 of the count
  ora #$03
  sta $F000
  jmp :++
: sta $F010
:
.endmacro

.include "../vrc24/bench.inc"
