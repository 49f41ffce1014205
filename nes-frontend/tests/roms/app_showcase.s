; A game for the windowed-program tests: a still picture whose backdrop is
; blue ($21) with no button down and red ($16) while A is held, a steady
; square wave, and pad 1's byte at $6000 with a count of its changes at
; $6001 in battery RAM. Each press of B switches the resting backdrop
; between blue and green ($2A), so save states have something to restore.
GREEN    = $12

.include "session_game.inc"

.segment "CODE"
reset:
  start_game GREEN
  lda #$FD
  sta $4002
  lda #$00
  sta $4003          ; about 440 Hz
  idle_with_nmi

nmi:
  pha
  txa
  pha
  read_pad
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
  point_at_backdrop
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
  point_at_backdrop
  pla
  tax
  pla
irq:
  rti
