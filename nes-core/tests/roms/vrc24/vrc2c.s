; VRC2C wiring: mapper 25, submapper 3.
MAPPER = 25
SUBMAPPER = 3
A0 = $02
A1 = $01
VRC2 = 1
CHR_SHIFT = 0
.include "vrc24_body.inc"
