MAPPER = 33
.include "more_body.inc"
