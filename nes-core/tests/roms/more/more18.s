MAPPER = 18
.include "more_body.inc"
