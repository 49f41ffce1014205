MAPPER = 154
.include "more_body.inc"
