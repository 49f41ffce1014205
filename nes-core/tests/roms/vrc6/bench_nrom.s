; The VRC6 benchmark program on NROM, for comparison.
MAPPER = 0
.include "bench_vrc6.s"
