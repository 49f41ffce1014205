; Signs, says it is running, then executes a jam opcode.
.include "protocol.inc"
reset:
  reset_cpu
  sign
  set_status $80
  .byte $02
message:
  .byte 0
