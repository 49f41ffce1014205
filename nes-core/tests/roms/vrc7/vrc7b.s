; VRC7 on a NES 2.0 header, submapper 1: the second register answers to A3 only.
HEADER_BYTE7 = $58
HEADER_BYTE8 = $10
S = $08
.include "vrc7_body.inc"
