MAPPER = 95
.include "more_body.inc"
