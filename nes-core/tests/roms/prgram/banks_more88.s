; The multi-number board as mapper 88: a register select at $8000 and its
; data at $8001 (the handlers put the main loop's select back), 8 KB PRG
; banks at $8000 and $A000, pattern banks; no IRQ.
MAPPER = 88
cmd = $F5
.macro board_setup
  lda #0
  sta cmd
  sta $8000
  sta $8001
.endmacro
.macro prg_a
  pha
  lda #6
  sta cmd
  sta $8000
  pla
  sta $8001
.endmacro
.macro prg_b
  pha
  lda #7
  sta $8000
  pla
  sta $8001
  lda cmd
  sta $8000
.endmacro
.macro chr_set
  pha
  lda #0
  sta cmd
  sta $8000
  pla
  asl
  sta $8001
.endmacro
.macro same_regs
  lda #0
  sta cmd
  sta $8000
  lda chr0
  asl
  sta $8001
  lda #2
  sta cmd
  sta $8000
  lda #0
  sta $8001
.endmacro
.macro irq_ack
.endmacro
.include "bank_stress.inc"
