; MMC3: $A001 bit 7 enables the RAM, bit 6 protects it from writes.
MAPPER = 4
.macro ram_on
  lda #$80
  sta $A001
.endmacro
.macro ram_off
  lda #$00
  sta $A001
.endmacro
.macro ram_locked
  lda #$C0
  sta $A001
.endmacro
.include "board_stress.inc"
