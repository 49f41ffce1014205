MAPPER = 210
.include "more_body.inc"
