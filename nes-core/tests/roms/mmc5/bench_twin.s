; The MMC5 benchmark program for its NROM twin (see larkspire_nrom_twin):
; the multiplier read, open bus on NROM, becomes a RAM read of the same
; length, so the twin's reads stay as plain as the board's.
NROM_TWIN = 1
.include "bench.s"
