MAPPER = 9
.include "mmc2_body.inc"
