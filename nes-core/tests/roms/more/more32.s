MAPPER = 32
.include "more_body.inc"
