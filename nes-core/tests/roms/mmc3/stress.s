; MMC3 workload for comparing the stretched picture run with the exact one:
; the scanline counter with latches 0-7 and counts that run over a frame's
; end, every arrangement of pattern tables and sprite sizes (one per frame,
; and switched again mid-frame), rendering switched off and on mid-frame,
; A12 moved by PPUADDR writes and PPUDATA reads while the picture runs,
; PRG banks and work RAM switched in the main loop, and an IRQ acknowledged
; right after CLI while it is pending.
; Runs forever; it is not a test ROM.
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
ctrl   = $F2
pass   = $F3
sum    = $F4
oam    = $0200

irq:
  pha
  sta $E000
  inc band
  lda band
  and #3
  sta $C000
  sta $E001
  lda band
  and #7
  bne @same
  ; Another table arrangement in the middle of the picture.
  lda ctrl
  eor #$18
  sta ctrl
  sta $2000
@same:
  lda band
  and #$0F
  cmp #5
  bne @on
  lda #$00
  sta $2001
@on:
  cmp #6
  bne @done
  lda #$1E
  sta $2001
@done:
  pla
  rti

nmi:
  pha
  txa
  pha
  sprite_dma
  inc frames
  lda #0
  sta band
  ; Pattern tables and sprite size from the frame number.
  lda frames
  asl
  asl
  asl
  and #$38
  ora #$80
  sta ctrl
  sta $2000
  ; Latches 0-7; every 32nd frame a count of 256 that the next frame's
  ; reload does not cut short, so the IRQ falls early in the frame after.
  lda frames
  and #$1F
  beq @keep
  cmp #$1F
  bne @short
  lda #$FF
  bne @latch
@short:
  lda frames
  and #7
@latch:
  sta $C000
  sta $C001
  sta $E001
@keep:
  ; Odd and even sprite tiles in turn: 8x16 sprites use both tables.
  ldx #0
@tiles:
  inc oam + 1, x
  inx
  inx
  inx
  inx
  bne @tiles
  ; Every sixteenth frame starts with rendering off.
  lda frames
  and #$0F
  beq @off
  lda #$1E
  bne @mask
@off:
  lda #$00
@mask:
  sta $2001
  lda #0
  sta $2005
  sta $2005
  pla
  tax
  pla
  rti

reset:
  bench_start
  spread_palette $01
  fill_nametable
  diagonal_sprites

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
  sta $A000
  lda #3
  sta $C000
  sta $C001
  sta $E001
  lda #$80
  sta ctrl
  sta $2000
  picture_on

  ; A12 moved by the CPU while the picture runs.
main:
  ldx #37
@wait:
  dex
  bne @wait
  ; PRG banks switched in both modes and read back, and work RAM switched
  ; on, off and write-protected, while the picture runs.
  inc pass
  lda pass
  and #$40
  ora #6
  sta $8000
  lda pass
  and #$0F
  sta $8001
  lda $8000
  adc sum
  adc $9FFF                  ; the window's last 2 KB as well
  sta sum
  lda $C000
  adc sum
  adc $DFFF
  sta sum
  lda pass
  and #$40
  ora #7
  sta $8000
  lda pass
  lsr
  and #$0F
  sta $8001
  lda $A000
  adc sum
  adc $BFFF
  sta sum
  lda pass
  asl
  and #$C0
  sta $A001
  lda sum
  sta $6000
  adc $6000
  sta sum
  ; Every 16th pass the IRQ is switched off and on again with a new latch,
  ; at times that fall anywhere in a line, counter at 0 or not.
  lda pass
  and #$0F
  bne @irq_kept
  sta $E000
  lda pass
  lsr
  lsr
  lsr
  lsr
  and #3
  sta $C000
  sta $E001
@irq_kept:
  ; Every 64th pass the IRQ is left pending with I set, then acknowledged
  ; by the instruction after CLI: a read-modify-write, whose second write
  ; sees the line already low, so it is not interrupted.
  lda pass
  and #$3F
  cmp #$20
  bne @no_ack
  sei
  lda #0
  sta $C000
  sta $C001
  sta $E001
  ldx #200
@spin:
  dex
  bne @spin
  bit $2002                  ; the picture brought up to date: a quiet ack
  cli
  inc $E000
  sta $E001
@no_ack:
  lda frames
  and #3
  beq @addr
  jmp main
@addr:
  lda #$10
  sta $2006
  lda #$00
  sta $2006
  lda $2007
  lda #$00
  sta $2006
  sta $2006
  jmp main
