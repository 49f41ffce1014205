; VRC6 (mapper 24): $B003 bit 7 enables the RAM for reads and writes.
MAPPER = 24
.macro ram_on
  lda #$80
  sta $B003
.endmacro
.macro ram_off
  lda #$00
  sta $B003
.endmacro
.macro ram_locked
  lda #$80
  sta $B003
.endmacro
.include "board_stress.inc"
