; MMC5 workload for the benchmark set: extended attributes from the extra
; RAM, 8x16 sprites with their own CHR set, a scanline IRQ that switches
; background banks mid-frame, both pulse channels playing and the PCM level
; written in the main loop. Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $50, $08, 0, 0, $0A, 0, 0, 0, 0, 0

.include "../mmc3/bench_frame.inc"
numbered_banks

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
  sprite_dma
  lda #$10
  sta $5128
  sta $5129
  sta $512A
  sta $512B
  move_sprites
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
  bench_start

  lda #2
  sta $5102
  lda #1
  sta $5103
  lda #3
  sta $5101           ; 1 KB CHR banks
  lda #$44
  sta $5105

  ; Palette.
  spread_palette $02

  ; Nametable: tiles 0-255 repeated.
  fill_nametable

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

  diagonal_sprites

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
  picture_on

  ; Main loop: a PCM ramp and PRG RAM traffic.
main:
  ldx #0
@pcm:
  txa
  ora #1
  sta $5011
  sta $6200, x
.ifdef NROM_TWIN
  lda $0205           ; the same cycles where NROM has open bus
.else
  lda $5205
.endif
  inx
  bne @pcm
  jmp main
