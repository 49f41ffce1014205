; FME-7 (mapper 69): command 8 puts RAM ($C0), nothing ($40) or a ROM bank
; ($01, read-only) at $6000-$7FFF.
MAPPER = 69
.macro ram_on
  lda #8
  sta $8000
  lda #$C0
  sta $A000
.endmacro
.macro ram_off
  lda #8
  sta $8000
  lda #$40
  sta $A000
.endmacro
.macro ram_locked
  lda #8
  sta $8000
  lda #$01
  sta $A000
.endmacro
.include "board_stress.inc"
