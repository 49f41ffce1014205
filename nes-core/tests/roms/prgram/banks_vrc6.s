; VRC6 (mapper 24): 16 KB at $8000, 8 KB at $C000, pattern banks, the
; control register (RAM on), the scanline IRQ.
MAPPER = 24
.macro board_setup
  lda #$80
  sta $B003
  lda #0
  sta $D000
  lda #$D8                   ; IRQ every 40 lines
  sta $F000
  lda #$03
  sta $F001
.endmacro
.macro prg_a
  sta $8000
.endmacro
.macro prg_b
  sta $C000
.endmacro
.macro chr_set
  sta $D000
.endmacro
.macro same_regs
  lda chr0
  sta $D000
  lda #$80
  sta $B003
.endmacro
.macro irq_ack
  sta $F002
.endmacro
.include "bank_stress.inc"
