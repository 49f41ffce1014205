MAPPER = 78
.include "more_body.inc"
