; VRC4A wiring: mapper 21, submapper 1.
MAPPER = 21
SUBMAPPER = 1
A0 = $02
A1 = $04
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
