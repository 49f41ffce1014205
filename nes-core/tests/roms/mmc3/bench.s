; MMC3 workload for the benchmark set: rendering with sprites, a scanline
; IRQ every 16 lines that switches CHR banks for colour bands, and PRG bank
; switching in the main loop. Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $40, $00, 0, 0, 0, 0, 0, 0, 0, 0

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
band   = $F1
oam    = $0200

irq:
  pha
  sta $E000
  sta $E001
  inc band
  lda #0
  sta $8000
  lda band
  asl
  and #$7E
  sta $8001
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
  lda #0
  sta band
  sta $8000
  sta $8001
  ; Move the sprites.
  ldx #0
@move:
  inc oam + 3, x
  inx
  inx
  inx
  inx
  bne @move
  inc frames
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

  ; Palette: a spread of colours.
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  ldx #0
@pal:
  txa
  asl
  adc #$01
  and #$3F
  sta $2007
  inx
  cpx #32
  bne @pal

  ; Nametable 0: tiles 0-255 over and over; attributes mixed.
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

  ; Sprites: 64 of them in a diagonal.
  ldx #0
@spr:
  txa
  sta oam, x          ; y
  lda #$41
  sta oam + 1, x      ; tile
  txa
  lsr
  lsr
  and #3
  sta oam + 2, x      ; palette
  txa
  sta oam + 3, x      ; x
  inx
  inx
  inx
  inx
  bne @spr

  ; CHR: sprites from banks $40-$43, background from R0/R1.
  ldx #2
  lda #$40
@chr:
  stx $8000
  sta $8001
  clc
  adc #1
  inx
  cpx #6
  bne @chr
  lda #1
  sta $8000
  lda #$10
  sta $8001

  lda #1
  sta $A000
  lda #15
  sta $C000
  sta $C001
  sta $E001
  lda #$88
  sta $2000
  lda #$1E
  sta $2001
  lda #0
  sta $2005
  sta $2005
  cli

  ; Main loop: switch PRG banks and sum what they show.
main:
  ldy #0
@banks:
  lda #6
  sta $8000
  sty $8001
  lda $8000
  adc $F8
  sta $F8
  lda #7
  sta $8000
  sty $8001
  lda $A000
  adc $F9
  sta $F9
  iny
  cpy #14
  bne @banks
  jmp main
