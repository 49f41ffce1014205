MAPPER = 88
.include "more_body.inc"
