MAPPER = 152
.include "more_body.inc"
