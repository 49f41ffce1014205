; VRC2 (mapper 22): PRG banks at $8000 and $A000, a pattern bank in two
; nibbles, mirroring; no IRQ.
MAPPER = 22
.macro board_setup
  lda #0
  sta $9000
  sta $B000
  sta $B002
.endmacro
.macro prg_a
  sta $8000
.endmacro
.macro prg_b
  sta $A000
.endmacro
.macro chr_set
  sta $B000
  lsr
  lsr
  lsr
  lsr
  sta $B002
.endmacro
.macro same_regs
  lda chr0
  sta $B000
  lda #0
  sta $9000
  sta $9003                  ; nothing on the VRC2
.endmacro
.macro irq_ack
.endmacro
.include "bank_stress.inc"
