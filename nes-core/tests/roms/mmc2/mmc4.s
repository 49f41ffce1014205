MAPPER = 10
.include "mmc2_body.inc"
