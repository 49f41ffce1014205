; VRC7 (mapper 85): 8 KB banks at $8000 and $C000, pattern banks, the
; control register (RAM on), the sound's register select, the scanline
; IRQ; the bank loop moves the sound's pitch, keys notes on and off and
; silences the sound for a while, and writes the IRQ latch, acknowledge
; and control at every point of a line.
MAPPER = 85
SOUND_IRQ = 1
.include "../vrc7/vrc7_sound.inc"
.macro board_setup
  lda #$80
  sta $E000
  lda #0
  sta $A000
  sound $30, $10
  sound $31, $42
  sound $10, $AC
  sound $11, $58
  sound $20, $1C
  sound $21, $3B
  lda #$D8                   ; IRQ every 40 lines
  sta $E010
  lda #$03
  sta $F000
.endmacro
.macro prg_a
  sta $8000
.endmacro
.macro prg_b
  sta $9000
.endmacro
.macro chr_set
  sta $A000
.endmacro
.macro same_regs
  lda chr0
  sta $A000
  lda #$80
  sta $E000
  lda #$11
  sta $9010
.endmacro
.macro irq_ack
  sta $F010
.endmacro
.macro sound_irq
  lda #$10                   ; channel 0 pitch
  sta $9010
  stx $9030
  txa
  and #$1F
  bne :+
  sta $F010                  ; acknowledge (it stays on)
  lda #$20                   ; channel 0 key on or off, octave
  sta $9010
  txa
  lsr
  lsr
  sta $9030
: cpx #$80
  bne :+
  lda #$FF                   ; the count restarts one clock short of the
  sta $E010                  ; IRQ, and the latch stays so for a while
  lda #$03
  sta $F000
: cpx #$90                   ; (the IRQ rises before the loop's next
  bne :+                     ; IRQ write)
  lda #$D8
  sta $E010
: cpx #$40                   ; the sound silenced for a while: its steps
  bne :+                     ; pass unheard, and the first one after keeps
  lda #$C0                   ; its place in the count
  sta $E000
: cpx #$50
  bne :+
  lda #$80
  sta $E000
  lda #$30                   ; the silencing cleared the instrument
  sta $9010
  lda #$10
  sta $9030
:
.endmacro
.include "bank_stress.inc"
