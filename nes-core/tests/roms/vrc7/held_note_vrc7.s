; One held VRC7 note for spectrum comparisons: channel 0 keys on
; instrument 2 (vibrato, feedback, half-wave modulator) with sustain on and
; holds it; the frame loop and picture are the benchmark ROMs'.
MAPPER = 85

.include "vrc7_sound.inc"

.macro board_setup
  lda #$80                   ; PRG RAM on, vertical mirroring
  sta $E000
  sound $30, $20             ; instrument 2, full volume
  sound $10, $59
  sound $20, $39             ; sustain, key on, block 4, fnum $159
.endmacro

.macro board_frame
.endmacro

.macro board_irq
.endmacro

.include "../vrc24/bench.inc"
