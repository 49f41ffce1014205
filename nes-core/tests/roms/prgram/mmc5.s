; MMC5: $5102 = 2 and $5103 = 1 make the RAM writable, $5113 banks it in.
; Between passes the multiplier, the PCM level, a pulse and the extra RAM
; (as CPU memory) are written and read back too.
MAPPER = 5
.macro ram_on
  lda #2
  sta $5102
  lda #1
  sta $5103
  lda #0
  sta $5113
  lda #2
  sta $5104
  lda pass
  sta $5C00
  sta $5205
  sta $5011
  lda #$03
  sta $5015
  lda #$B4
  sta $5000
  lda pass
  sta $5002
  lda #$08
  sta $5003
.endmacro
.macro ram_off
  lda #0
  sta $5103
  lda #1
  sta $5113
  lda $5205
  sta $5206
  lda $5206
  sta $5011
.endmacro
.macro ram_locked
  lda #6
  sta $5102
  lda #2
  sta $5103
  lda $5C00
  sta $6000
  lda $5205
  sta $5011
.endmacro
.include "board_stress.inc"
