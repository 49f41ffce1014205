; VRC2B wiring: mapper 23, submapper 3.
MAPPER = 23
SUBMAPPER = 3
A0 = $01
A1 = $02
VRC2 = 1
CHR_SHIFT = 0
.include "vrc24_body.inc"
