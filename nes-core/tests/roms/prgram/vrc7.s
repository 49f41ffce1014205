; VRC7 (mapper 85): $E000 bit 7 enables the RAM for reads and writes.
MAPPER = 85
.macro ram_on
  lda #$80
  sta $E000
.endmacro
.macro ram_off
  lda #$00
  sta $E000
.endmacro
.macro ram_locked
  lda #$80
  sta $E000
.endmacro
.include "board_stress.inc"
