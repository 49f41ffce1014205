MAPPER = 185
.include "first32_body.inc"
