; UxROM (mapper 2): one 16 KB bank at $8000.
MAPPER = 2
.macro board_setup
.endmacro
.macro prg_a
  sta $8000
.endmacro
.macro prg_b
  sta $C000
.endmacro
.macro chr_set
.endmacro
.macro same_regs
.endmacro
.macro irq_ack
.endmacro
.include "bank_stress.inc"
