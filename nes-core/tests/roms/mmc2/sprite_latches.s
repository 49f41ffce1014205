; The MMC4 benchmark picture with 64 sprites of tiles $FD and $FE (some
; flipped) down the screen: their pattern fetches move the latches between
; the background's, on every line. The sprites are not shown; the latches
; show in the background's banks. Runs forever; it is not a test ROM.
MAPPER = 10
CHR_BANK_XOR = $5A

.macro board_setup
  lda #0
  sta $B000
  sta $D000
  lda #1
  sta $C000
  sta $E000
  lda #0                     ; sprite k: Y = 4k, tile $FD or $FE, X = 4k
  sta $2003
  ldx #0
: txa
  sta $2004
  and #4
  lsr
  lsr
  clc
  adc #$FD
  sta $2004
  txa
  and #$C0                   ; flips from the sprite number
  sta $2004
  txa
  sta $2004
  inx
  inx
  inx
  inx
  bne :-
.endmacro

.macro board_frame
.endmacro

.macro board_irq
.endmacro

.include "bench.inc"
