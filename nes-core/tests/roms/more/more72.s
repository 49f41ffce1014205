MAPPER = 72
.include "more_body.inc"
