; Benchmark ROM: all six VRC7 FM channels playing changing notes on
; different instruments and the VRC IRQ every 32 scanlines, with the picture
; on.
MAPPER = 85

.include "vrc7_sound.inc"

.macro board_setup
  lda #$80                   ; PRG RAM on, vertical mirroring
  sta $E000
  sound $30, $10
  sound $31, $32
  sound $32, $54
  sound $33, $76
  sound $34, $A8
  sound $35, $DA
  sound $10, $AC
  sound $11, $C0
  sound $12, $20
  sound $13, $58
  sound $14, $81
  sound $15, $6B
  sound $20, $38
  sound $21, $3A
  sound $22, $36
  sound $23, $1C
  sound $24, $3B
  sound $25, $37
  lda #$E0                   ; IRQ every 32 lines
  sta $E010
  lda #$03
  sta $F000
.endmacro

.macro board_frame
  and #$07
  bne :+
  lda #$10                   ; channel 0 and 3 notes move
  sta $9010
  lda frame
  sta $9030
  lda #$13
  sta $9010
  lda frame
  eor #$FF
  sta $9030
:
.endmacro

.macro board_irq
  sta $F010
.endmacro

.include "../vrc24/bench.inc"
