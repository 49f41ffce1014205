MAPPER = 76
.include "more_body.inc"
