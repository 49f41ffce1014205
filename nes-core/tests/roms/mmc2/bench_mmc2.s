; Benchmark ROM: the picture on, with tiles $FC-$FF in every eighth tile row
; of the background, so the latch fetches come on many lines and each flip
; switches the pattern bank of the tiles after it. MMC2 unless the
; including file sets MAPPER (10 for MMC4).
.ifndef MAPPER
MAPPER = 9
.endif
CHR_BANK_XOR = $5A           ; the two banks differ

.macro board_setup
  lda #0                     ; $FD banks: the first 4 KB, $FE banks: the second
  sta $B000
  sta $D000
  lda #1
  sta $C000
  sta $E000
.endmacro

.macro board_frame
.endmacro

.macro board_irq
.endmacro

.include "bench.inc"
