MAPPER = 68
.include "more_body.inc"
