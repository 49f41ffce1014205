; MMC3 workload for the benchmark set: rendering with sprites, a scanline
; IRQ every 16 lines that switches CHR banks for colour bands, and PRG bank
; switching in the main loop. Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $40, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "bench_frame.inc"
numbered_banks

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
  sprite_dma
  lda #0
  sta band
  sta $8000
  sta $8001
  ; Move the sprites.
  move_sprites
  inc frames
  pla
  tax
  pla
  rti

reset:
  bench_start

  ; Palette: a spread of colours.
  spread_palette $01

  ; Nametable 0: tiles 0-255 over and over; attributes mixed.
  fill_nametable

  ; Sprites: 64 of them in a diagonal.
  diagonal_sprites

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
  picture_on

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
