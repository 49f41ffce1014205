; VRC7 on an iNES header: the second register of each pair answers to A4 (and A3).
HEADER_BYTE7 = $50
HEADER_BYTE8 = $00
S = $10
.include "vrc7_body.inc"
