; Reports a pass at once, with padded text and one invalid UTF-8 byte.
.include "protocol.inc"
reset:
  reset_cpu
  sign
  set_status $80
  put_text message
  set_status $00
forever:
  jmp forever
message:
  .byte "  all good ", $FF, " done", $0A, 0
