; Namco 163 (mapper 19): PRG banks at $E000/$E800 (the sound stays on,
; the pattern tables stay ROM), pattern and nametable banks, the sound
; port select, the cycle-counting IRQ; the bank loop writes wave bytes,
; pitch, volume and the channel count, and the IRQ counter's low byte,
; at every point of a line.
MAPPER = 19
SOUND_IRQ = 1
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
.macro sound_irq
  txa                        ; a wave byte
  and #$3F
  sta $F800
  stx $4800
  lda #$F8                   ; channel 7's pitch, stepping the port
  sta $F800
  stx $4800
  lda #0
  sta $4800
  lda #$02
  sta $4800
  txa
  and #$0F
  bne :+
  lda #$FC                   ; length, wave address, volume and count
  sta $F800
  lda #$E0
  sta $4800
  lda #0
  sta $4800
  sta $4800
  txa
  ora #$0F
  sta $4800
  stx $5000                  ; IRQ counter's low byte: acknowledges
: cpx #$40
  bne :+
  lda #$FF                   ; the counter jumps close to its end
  sta $5800
:
.endmacro
.include "bank_stress.inc"
