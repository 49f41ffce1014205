; FME-7 (mapper 69): commands through $8000/$A000 (the handlers put the
; main loop's command back), the sound's register select at $C000, the
; cycle-counting IRQ; the bank loop moves the sound's pitch, volumes,
; noise and envelope and rewrites the IRQ control at every point of a
; line.
MAPPER = 69
SOUND_IRQ = 1
cmd = $F5
.macro command number
  lda #number
  sta $8000
.endmacro
.macro arm_irq
  command 14
  lda #$35
  sta $A000
  command 15
  lda #$0E
  sta $A000
  command 13
  lda #$81
  sta $A000
.endmacro
.macro board_setup
  command 8
  lda #$C0
  sta $A000
  command 12
  lda #0
  sta $A000
  command 0
  lda #0
  sta $A000
  arm_irq
  lda #0
  sta cmd
.endmacro
.macro prg_a
  pha
  lda #9
  sta cmd
  sta $8000
  pla
  sta $A000
.endmacro
.macro prg_b
  pha
  command 10
  pla
  sta $A000
  lda cmd
  sta $8000
.endmacro
.macro chr_set
  pha
  lda #0
  sta cmd
  sta $8000
  pla
  sta $A000
.endmacro
.macro same_regs
  lda #0
  sta cmd
  sta $8000
  lda chr0
  sta $A000
  lda #12
  sta cmd
  sta $8000
  lda #0
  sta $A000
  lda #7
  sta $C000
.endmacro
.macro irq_ack
  arm_irq
  lda cmd
  sta $8000
.endmacro
.macro sound_irq
  lda #0                     ; tone A pitch
  sta $C000
  stx $E000
  lda #8                     ; its volume, or the envelope
  sta $C000
  txa
  and #$1F
  sta $E000
  lda #6                     ; noise pitch
  sta $C000
  stx $E000
  txa
  and #$0F
  bne :+
  lda #11                    ; envelope rate, and its shape (a restart)
  sta $C000
  stx $E000
  lda #13
  sta $C000
  stx $E000
  lda #7                     ; tones and noise on and off
  sta $C000
  txa
  lsr
  lsr
  sta $E000
  lda #13                    ; IRQ control as it is: acknowledges
  sta cmd
  sta $8000
  lda #$81
  sta $A000
: cpx #$40
  bne :+
  lda #15                    ; the counter falls a long way: the IRQ comes soon
  sta cmd
  sta $8000
  lda #0
  sta $A000
:
.endmacro
.include "bank_stress.inc"
