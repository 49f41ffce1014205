MAPPER = 13
.include "first32_body.inc"
