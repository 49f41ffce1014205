; VRC4C wiring: mapper 21, submapper 2.
MAPPER = 21
SUBMAPPER = 2
A0 = $40
A1 = $80
VRC2 = 0
CHR_SHIFT = 0
.include "vrc24_body.inc"
