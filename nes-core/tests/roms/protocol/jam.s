; Signs, says it is running, then executes a jam opcode.
.include "protocol.inc"
reset:
  init
  sign
  set_status $80
  .byte $02
message:
  .byte 0
