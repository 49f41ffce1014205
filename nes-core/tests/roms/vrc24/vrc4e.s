; VRC4E wiring: mapper 23, submapper 2.
MAPPER = 23
SUBMAPPER = 2
A0 = $04
A1 = $08
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
