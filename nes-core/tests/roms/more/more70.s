MAPPER = 70
.include "more_body.inc"
