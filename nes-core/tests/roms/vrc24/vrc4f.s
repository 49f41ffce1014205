; VRC4F wiring: mapper 23, submapper 1.
MAPPER = 23
SUBMAPPER = 1
A0 = $01
A1 = $02
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
