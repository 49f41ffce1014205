; A result text with no NUL before $7FFF: $6004-$7FFF all hold 'A'.
.include "protocol.inc"
reset:
  reset_cpu
  sign
  set_status $80
  lda #$60
  sta $01
  lda #$00
  sta $00
  lda #'A'
  ldy #4
page:
  sta ($00), y
  iny
  bne page
  inc $01
  ldx $01
  cpx #$80
  bne page
  set_status $07
forever:
  jmp forever
