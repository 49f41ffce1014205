; MMC5 workload for comparing the stretched picture run with the exact one:
; several scanline IRQs a frame at moving compare values (0 and values past
; the picture included), the IRQ enabled late over a pending match, every
; CHR mode, extra-RAM mode and nametable arrangement, 8x16 sprites switched
; mid-frame, rendering switched off and on mid-frame, frames without NMI
; (the frame then ends by the fetches stopping), extra-RAM writes and $5204
; reads logged all the time, the compare value and the NMI vector read by
; plain code at any time, vertical scroll into the attribute rows, and
; PPUADDR writes and PPUDATA reads while the picture runs; the sound unit's
; channels switched off and on and its PCM level written (the same value and
; 0 often among them) from the main loop; rendering switched off and on at
; a sweeping delay after each scanline IRQ, so at every dot of a line;
; sprite 0 moved over the picture and its hit polled.
; Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $50, $08, 0, 0, $0A, 0, 0, 0, 0, 0

.include "../mmc3/bench_frame.inc"
numbered_banks

.segment "VECTORS"
  .word nmi, reset, irq

.segment "CODE"
  .byte 15

frames  = $F0
band    = $F1
ctrl    = $F2
nmi_off = $F3
obs     = $F4         ; next entry of the log
cmpv    = $F5         ; compare value in force
sweep   = $F6         ; delay before the line-end rendering switch
oam     = $0200
log     = $0300

arrangements:
  .byte $44, $E4, $50, $1B, $00, $FF, $AA, $39

irq:
  pha
  txa
  pha
  lda $5204
  ldx obs
  sta log, x
  inc obs
  inc band
  ; The next mark further down the picture.
  lda frames
  and #7
  clc
  adc #19
  adc cmpv
  sta cmpv
  sta $5203
  ; Background banks per band.
  lda band
  asl
  asl
  sta $5128
  ora #1
  sta $5129
  ora #2
  sta $512A
  ora #3
  sta $512B
  txa
  sta $5C00, x        ; kept only while in frame (modes 0 and 1)
  lda band
  cmp #2
  bne @not2
  lda ctrl            ; sprite size flipped mid-frame
  eor #$20
  sta ctrl
  sta $2000
  lda frames
  lsr
  and #3
  sta $5104           ; another extra-RAM mode
@not2:
  cmp #3
  bne @not3
  lda frames
  and #4
  beq @not3
  lda #$00            ; rendering off for a while
  sta $2001
@not3:
  cmp #4
  bne @done
  lda #$1E
  sta $2001
@done:
  ; Rendering off and on again after a delay that moves on by a few cycles
  ; each time: over the frames the two writes land on every dot of a line,
  ; the sprite fetches, the line's tail and the next line's first dots
  ; among them.
  lda sweep
  clc
  adc #37
  sta sweep
  lsr
  bcc @one            ; a cycle more when bit 0 is clear
@one:
  lsr
  bcs @two
  bit sweep           ; two more when bit 1 is clear
@two:
  and #$3F
  tax
  beq @off
@delay:
  dex
  bne @delay
@off:
  lda sweep
  and #$C0
  rol
  rol
  rol
  tax
  lda #$00
  sta $2001
@gap:
  dex
  bpl @gap
  lda #$1E
  sta $2001
  pla
  tax
  pla
  rti

nmi:
  pha
  txa
  pha
  tya
  pha
  sprite_dma
  inc frames
  ; Sprite 0 wanders over the picture; the main loop sees its hits.
  lda frames
  and #$7F
  adc #24
  sta oam             ; y
  lda frames
  asl
  asl
  adc #40
  sta oam + 3         ; x
  lda #0
  sta band
  lda #$1E
  sta $2001
  ; Control: NMI, 8x16 sprites and background table from the frame.
  lda frames
  and #$30
  ora #$80
  sta ctrl
  sta $2000
  lda frames
  lsr
  and #3
  sta $5101           ; CHR mode
  lda frames
  lsr
  lsr
  lsr
  and #3
  sta $5104           ; extra-RAM mode
  lda frames
  lsr
  lsr
  and #7
  tax
  lda arrangements, x
  sta $5105
  lda frames
  sta $5106
  sta $5107
  sta $5200           ; vertical split: not part of the board
  sta $5201
  and #3
  sta $5130
  ; Sprite banks from the frame.
  ldx #0
@sprites:
  txa
  adc frames
  sta $5120, x
  inx
  cpx #8
  bne @sprites
  ; Scroll across the nametable quarters; a frame in four starts in the
  ; attribute rows (Y past 239), whose bytes are then fetched as names.
  lda frames
  sta $2005
  asl
  and #$7F
  bit frames
  bvc @scroll
  ora #$E0
@scroll:
  sta $2005
  lda frames
  lsr
  lsr
  lsr
  lsr
  lsr
  lsr
  ora ctrl
  sta ctrl
  sta $2000
  ; First mark of the frame: 0 now and then, which never matches.
  lda frames
  asl
  asl
  adc frames
  and #$7F
  sta cmpv
  sta $5203
  ; The IRQ off over a frame in 32, enabled again over a pending match.
  lda frames
  and #$1F
  cmp #1
  bne @enable
  lda #$00
  sta $5204
  beq @enabled
@enable:
  lda #$80
  sta $5204
@enabled:
  ; A frame in sixteen without NMI: the main loop turns it on again.
  lda frames
  and #$0F
  cmp #7
  bne @nmi_on
  lda ctrl
  and #$7F
  sta $2000
  lda #1
  sta nmi_off
@nmi_on:
  ; New notes every fourth frame: lengths again for channels switched on.
  lda frames
  and #3
  bne @notes
  lda frames
  sta $5002
  lda #$08
  sta $5003
  eor frames
  sta $5006
  lda #$01
  sta $5007
@notes:
  pla
  tay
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
  spread_palette $03
  fill_nametable
  ; Extra RAM as memory: a pattern to show as nametable and attributes.
  lda #2
  sta $5104
  ldx #0
@ex:
  txa
  sta $5C00, x
  eor #$5A
  sta $5D00, x
  sta $5E00, x
  eor #$FF
  sta $5F00, x
  inx
  bne @ex
  diagonal_sprites
  ; Sprites 40-63 in a band over the diagonal: more than eight on a line,
  ; each with its own tile, flips, priority and palette.
  ldx #$A0
@band:
  txa
  and #3
  ora #96
  sta oam, x          ; y
  txa
  lsr
  lsr
  sta oam + 1, x      ; tile
  eor #$A5
  sta oam + 2, x      ; attributes
  txa
  asl
  sta oam + 3, x      ; x
  inx
  inx
  inx
  inx
  bne @band
  lda #$B8            ; pulses with looping envelopes
  sta $5000
  lda #$7A
  sta $5004
  lda #$80
  sta ctrl
  sta $2000
  picture_on

main:
  lda $5204
  ldx obs
  sta log, x
  inx
  stx obs
  txa
  sta $5C40, x
  lsr                 ; channels on and off, mostly as they were
  lsr
  lsr
  lsr
  and #3
  sta $5015
  lda obs
  and #$F0            ; PCM level, often unchanged or 0
  sta $5011
  lda nmi_off
  beq @nmi
  bit $2002
  bpl @nmi
  lda #0
  sta nmi_off
  lda ctrl
  sta $2000
@nmi:
  lda nmi_off
  bne @no_hit
  bit $2002           ; a sprite-0 hit takes a longer way round
  bvc @no_hit
  nop
@no_hit:
  lda obs
  and #$1F
  bne @vector
  lda $FFFA           ; the NMI vector read by plain code
@vector:
  lda obs
  and #3
  bne @compare
  lda obs             ; the compare value moved while the picture runs
  sta $5203
@compare:
  lda frames
  and #3
  bne main
  lda obs
  and #$3F
  bne main
  ; PPUADDR and PPUDATA while the picture runs.
  lda #$23
  sta $2006
  lda #$C0
  sta $2006
  lda $2007
  lda $2007
  lda #$00
  sta $2006
  sta $2006
  jmp main
