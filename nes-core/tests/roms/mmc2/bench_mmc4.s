; The MMC2 benchmark program on MMC4.
MAPPER = 10
.include "bench_mmc2.s"
