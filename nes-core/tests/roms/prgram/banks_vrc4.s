; VRC4 (mapper 21): PRG banks at $8000 and $A000 and the swap bit, a
; pattern bank in two nibbles, the scanline IRQ; the bank loop writes the
; IRQ latch, acknowledge and control at every point of a line.
MAPPER = 21
SOUND_IRQ = 1
.macro board_setup
  lda #0
  sta $9000                  ; vertical
  sta $9004                  ; no swap
  sta $B000
  sta $B002
  lda #$08                   ; IRQ every 40 lines
  sta $F000
  lda #$0D
  sta $F002
  lda #$03
  sta $F004
.endmacro
.macro prg_a
  sta $8000
.endmacro
.macro prg_b
  sta $A000
  and #2                     ; the swap bit moves $8000 and $C000
  sta $9004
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
  sta $B002 | $04            ; the second pattern bank keeps 0 too
.endmacro
.macro irq_ack
  sta $F006
.endmacro
.macro sound_irq
  txa
  and #$1F
  bne :+
  sta $F006                  ; acknowledge (it stays on)
: cpx #$80
  bne :+
  lda #$0F                   ; the count restarts one clock short of the
  sta $F000                  ; IRQ, and the latch stays so for a while
  sta $F002
  lda #$03
  sta $F004
: cpx #$90                   ; (the IRQ rises before the loop's next
  bne :+                     ; IRQ write)
  lda #$08
  sta $F000
  lda #$0D
  sta $F002
:
.endmacro
.include "bank_stress.inc"
