; VRC4D wiring: mapper 25, submapper 2.
MAPPER = 25
SUBMAPPER = 2
A0 = $08
A1 = $04
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
