MAPPER = 67
.include "more_body.inc"
