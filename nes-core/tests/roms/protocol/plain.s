; Not a test ROM: no signature, just a loop.
.include "protocol.inc"
reset:
  reset_cpu
forever:
  jmp forever
