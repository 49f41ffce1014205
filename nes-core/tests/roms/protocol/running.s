; Signs, says it is running, and never finishes.
.include "protocol.inc"
reset:
  reset_cpu
  sign
  put_text message
  set_status $80
forever:
  jmp forever
message:
  .byte "still going", 0
