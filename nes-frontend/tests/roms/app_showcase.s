; A game for the windowed-program tests: a still picture whose backdrop is
; blue ($21) with no button down and red ($16) while A is held, a steady
; square wave, and pad 1's byte at $6000 with a count of its changes at
; $6001 in battery RAM. Each press of B switches the resting backdrop
; between blue and green ($2A), so save states have something to restore.
PAD      = $10
LAST     = $11
GREEN    = $12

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
  sta GREEN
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
  lda #$FD
  sta $4002
  lda #$00
  sta $4003          ; about 440 Hz
  lda #$80
  sta $2000          ; NMI on, rendering stays off
forever:
  jmp forever

nmi:
  pha
  txa
  pha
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
  lda LAST
  eor #$FF
  and PAD
  and #$40           ; B newly down
  beq noswitch
  lda GREEN
  eor #1
  sta GREEN
noswitch:
  lda PAD
  sta LAST
  sta $6000
  inc $6001
same:
  bit $2002
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  lda #$21
  ldx GREEN
  beq resting
  lda #$2A
resting:
  bit PAD
  bpl colour
  lda #$16
colour:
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
