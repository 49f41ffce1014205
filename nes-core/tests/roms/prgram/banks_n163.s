; Namco 163 (mapper 19): PRG banks at $E000/$E800 (the sound stays on,
; the pattern tables stay ROM), pattern and nametable banks, the sound
; port select, the cycle-counting IRQ.
MAPPER = 19
BOARD_EARLY = 1
.macro board_early
  lda #$E0
  sta $C000
  sta $D000
  lda #$E1
  sta $C800
  sta $D800
.endmacro
.macro arm_irq
  lda #$CA
  sta $5000
  lda #$F1
  sta $5800
.endmacro
.macro board_setup
  lda #$C0
  sta $E800
  lda #0
  sta $8000
  arm_irq
.endmacro
.macro prg_a
  sta $E000
.endmacro
.macro prg_b
  ora #$C0
  sta $E800
.endmacro
.macro chr_set
  sta $8000
.endmacro
.macro same_regs
  lda chr0
  sta $8000
  lda #$E0
  sta $C000
  lda #$85
  sta $F800
  lda #14
  sta $F000
.endmacro
.macro irq_ack
  arm_irq
.endmacro
.include "bank_stress.inc"
