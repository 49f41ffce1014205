; A game for the autosave benchmark that keeps its work RAM battery-backed,
; as many do: every frame the NMI counts at $6000, so the battery RAM is
; changed every frame and each autosave has something to write.
FRAMES   = $12

.include "session_game.inc"

.segment "CODE"
reset:
  start_game FRAMES
  idle_with_nmi

nmi:
  inc $6000
irq:
  rti
