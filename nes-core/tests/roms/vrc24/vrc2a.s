; VRC2A wiring: mapper 22, submapper 0.
MAPPER = 22
SUBMAPPER = 0
A0 = $02
A1 = $01
VRC2 = 1
CHR_SHIFT = 1
.include "vrc24_body.inc"
