MAPPER = 89
.include "more_body.inc"
