; VRC4 (mapper 21): RAM always there; the locked and off phases only switch
; a PRG bank, so the RAM is written throughout.
MAPPER = 21
.macro ram_on
  lda #0
  sta $8000
.endmacro
.macro ram_off
  lda #1
  sta $8000
.endmacro
.macro ram_locked
  lda #2
  sta $8000
.endmacro
.include "board_stress.inc"
