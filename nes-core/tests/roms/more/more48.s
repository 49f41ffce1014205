MAPPER = 48
.include "more_body.inc"
