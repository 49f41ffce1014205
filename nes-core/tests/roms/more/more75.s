MAPPER = 75
.include "more_body.inc"
