; VRC6 with the register lines as wired (mapper 24).
MAPPER = 24
R1 = 1
R2 = 2
.include "vrc6_body.inc"
