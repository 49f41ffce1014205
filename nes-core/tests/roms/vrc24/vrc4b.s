; VRC4B wiring: mapper 25, submapper 1.
MAPPER = 25
SUBMAPPER = 1
A0 = $02
A1 = $01
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
