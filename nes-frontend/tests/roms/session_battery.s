; A game for the session tests: every frame it reads pad 1, and when the
; buttons change it stores them at $6000 and counts the change at $6001 in
; battery RAM. The backdrop colour follows the frame count and the buttons,
; so the picture differs frame by frame and with the input; a square wave
; plays at a pitch set by the buttons.
FRAMES   = $12

.include "session_game.inc"

.segment "CODE"
reset:
  start_game FRAMES
  idle_with_nmi

nmi:
  pha
  txa
  pha
  ; read pad 1
  read_pad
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
  point_at_backdrop
  lda FRAMES
  lsr a
  lsr a
  clc
  adc PAD
  and #$3F
  sta $2007
  point_at_backdrop
  pla
  tax
  pla
irq:
  rti
