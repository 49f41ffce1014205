MAPPER = 65
.include "more_body.inc"
