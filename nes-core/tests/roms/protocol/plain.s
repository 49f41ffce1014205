; Not a test ROM: no signature, just a loop.
.include "protocol.inc"
reset:
  init
forever:
  jmp forever
