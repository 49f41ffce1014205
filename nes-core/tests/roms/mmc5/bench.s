; MMC5 workload for the benchmark set: extended attributes from the extra
; RAM, 8x16 sprites with their own CHR set, a scanline IRQ that switches
; background banks mid-frame, both pulse channels playing and the PCM level
; written in the main loop. Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $50, $08, 0, 0, $0A, 0, 0, 0, 0, 0

.segment "BANKS"
.repeat 15, b
  .res $2000, b
.endrepeat

.segment "CHARS"
.repeat 128, b
  .res $400, b
.endrepeat

.segment "VECTORS"
  .word nmi, reset, irq

.segment "CODE"
  .byte 15

frames = $F0
oam    = $0200

irq:
  pha
  lda $5204
  lda #$30            ; lower half: other background banks
  sta $5128
  sta $5129
  sta $512A
  sta $512B
  pla
  rti

nmi:
  pha
  txa
  pha
  lda #0
  sta $2003
  lda #>oam
  sta $4014
  lda #$10
  sta $5128
  sta $5129
  sta $512A
  sta $512B
  ldx #0
@move:
  inc oam + 3, x
  inx
  inx
  inx
  inx
  bne @move
  ; A new note every 16 frames.
  inc frames
  lda frames
  and #$0F
  bne @done
  lda frames
  sta $5002
  lda #$08
  sta $5003
  lda frames
  eor #$FF
  sta $5006
  lda #$09
  sta $5007
@done:
  pla
  tax
  pla
  rti

reset:
  sei
  cld
  ldx #$FF
  txs
  lda #$40
  sta $4017
  lda #0
  sta $4010
  sta $2000
  sta $2001
  bit $2002
@v1:
  bit $2002
  bpl @v1
@v2:
  bit $2002
  bpl @v2

  lda #2
  sta $5102
  lda #1
  sta $5103
  lda #3
  sta $5101           ; 1 KB CHR banks
  lda #$44
  sta $5105

  ; Palette.
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  ldx #0
@pal:
  txa
  asl
  adc #$02
  and #$3F
  sta $2007
  inx
  cpx #32
  bne @pal

  ; Nametable: tiles 0-255 repeated.
  lda #$20
  sta $2006
  lda #$00
  sta $2006
  ldy #4
  ldx #0
@nt:
  stx $2007
  inx
  bne @nt
  dey
  bne @nt

  ; Extra RAM as extended attributes: a bank and palette per tile.
  lda #2
  sta $5104
  ldx #0
@ex:
  txa
  sta $5C00, x
  sta $5D00, x
  sta $5E00, x
  sta $5F00, x
  inx
  bne @ex
  lda #1
  sta $5104

  ; Sprite set A for 8x16 sprites, set B for the background.
  ldx #0
@chr:
  txa
  ora #$40
  sta $5120, x
  inx
  cpx #8
  bne @chr
  lda #$10
  sta $5128
  sta $5129
  sta $512A
  sta $512B

  ldx #0
@spr:
  txa
  sta oam, x
  lda #$41
  sta oam + 1, x
  txa
  lsr
  lsr
  and #3
  sta oam + 2, x
  txa
  sta oam + 3, x
  inx
  inx
  inx
  inx
  bne @spr

  ; Sound: both pulses enabled, looping envelopes.
  lda #$03
  sta $5015
  lda #$B8
  sta $5000
  lda #$7A
  sta $5004

  lda #120
  sta $5203
  lda #$80
  sta $5204
  lda #$A0            ; NMI, 8x16 sprites
  sta $2000
  lda #$1E
  sta $2001
  lda #0
  sta $2005
  sta $2005
  cli

  ; Main loop: a PCM ramp and PRG RAM traffic.
main:
  ldx #0
@pcm:
  txa
  ora #1
  sta $5011
  sta $6200, x
  lda $5205
  inx
  bne @pcm
  jmp main
