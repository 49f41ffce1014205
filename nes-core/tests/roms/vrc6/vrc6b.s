; VRC6 with register lines 1 and 2 exchanged (mapper 26).
MAPPER = 26
R1 = 2
R2 = 1
.include "vrc6_body.inc"
