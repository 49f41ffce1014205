; A game for the session tests: every frame it reads pad 1, and when the
; buttons change it stores them at $6000 and counts the change at $6001 in
; battery RAM. The backdrop colour follows the frame count and the buttons,
; so the picture differs frame by frame and with the input; a square wave
; plays at a pitch set by the buttons.
PAD      = $10
LAST     = $11
FRAMES   = $12

.segment "HEADER"
  .byte "NES", $1A, 1, 0, $02, 0, 0, 0, 0, 0, 0, 0, 0, 0

.segment "VECTORS"
  .word nmi, reset, irq

.segment "CODE"
reset:
  sei
  cld
  ldx #$FF
  txs
  lda #0
  sta $2000
  sta $2001
  sta PAD
  sta LAST
  sta FRAMES
  bit $2002
wait1:
  bit $2002
  bpl wait1
wait2:
  bit $2002
  bpl wait2
  lda #$01
  sta $4015          ; pulse 1 on
  lda #$BF
  sta $4000          ; duty 2, constant volume 15
  lda #$80
  sta $2000          ; NMI on, rendering stays off
forever:
  jmp forever

nmi:
  pha
  txa
  pha
  ; read pad 1
  lda #1
  sta $4016
  lda #0
  sta $4016
  ldx #8
read:
  lda $4016
  lsr a
  rol PAD
  dex
  bne read
  lda PAD
  cmp LAST
  beq same
  sta LAST
  sta $6000
  inc $6001
  ; pitch from the buttons
  sta $4002
  lda #$01
  sta $4003
same:
  inc FRAMES
  ; backdrop = (frames / 4 + buttons) & $3F
  bit $2002
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  lda FRAMES
  lsr a
  lsr a
  clc
  adc PAD
  and #$3F
  sta $2007
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  pla
  tax
  pla
irq:
  rti
