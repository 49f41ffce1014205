; VRC6 (mapper 24): 16 KB at $8000, 8 KB at $C000, pattern banks, the
; control register (RAM on), the scanline IRQ; the bank loop moves the
; sound's pitch, volume, rates and clock shift and writes the IRQ latch,
; acknowledge and control at every point of a line.
MAPPER = 24
SOUND_IRQ = 1
.macro board_setup
  lda #$80
  sta $B003
  sta $9002                  ; the three channels on
  sta $A002
  sta $B002
  lda #$4F
  sta $A000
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
.macro sound_irq
  stx $9001                  ; pulse 1 pitch
  stx $9000                  ; its volume, duty and duty-off bit
  txa
  eor #$FF
  sta $A001                  ; pulse 2 pitch
  lsr
  sta $B000                  ; saw rate
  txa
  and #$1F
  bne :+
  sta $F002                  ; acknowledge (it stays on)
  txa
  lsr
  lsr
  lsr
  lsr
  and #$06
  sta $9003                  ; clock shift
: cpx #$80
  bne :+
  lda #$FF                   ; the count restarts one clock short of the
  sta $F000                  ; IRQ, and the latch stays so for a while
  lda #$03
  sta $F001
: cpx #$90                   ; (the IRQ rises before the loop's next
  bne :+                     ; IRQ write)
  lda #$D8
  sta $F000
:
.endmacro
.include "bank_stress.inc"
