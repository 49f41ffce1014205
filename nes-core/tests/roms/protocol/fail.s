; Reports failure code 5.
.include "protocol.inc"
reset:
  reset_cpu
  sign
  set_status $80
  put_text message
  set_status $05
forever:
  jmp forever
message:
  .byte "bad thing", 0
