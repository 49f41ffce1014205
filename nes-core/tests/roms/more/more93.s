MAPPER = 93
.include "more_body.inc"
