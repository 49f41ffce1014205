; Namco 163 (mapper 19): RAM always there; the off and locked phases only
; switch a PRG bank.
MAPPER = 19
.macro ram_on
  lda #0
  sta $E000
.endmacro
.macro ram_off
  lda #1
  sta $E000
.endmacro
.macro ram_locked
  lda #2
  sta $E000
.endmacro
.include "board_stress.inc"
