MAPPER = 82
.include "more_body.inc"
