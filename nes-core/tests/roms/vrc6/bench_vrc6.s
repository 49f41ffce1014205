; Benchmark ROM: all three VRC6 channels playing changing notes and the VRC
; IRQ every 32 scanlines, with the picture on. Built also as mapper 0, where
; the board writes land on ROM, as the NROM reference.
.ifndef MAPPER
MAPPER = 24
.endif

.macro board_setup
  lda #$80                   ; PRG RAM on, vertical mirroring
  sta $B003
  lda #$00
  sta $9003
  lda #$3F                   ; pulse 1: duty 3, volume 15
  sta $9000
  lda #$80
  sta $9001
  lda #$81
  sta $9002
  lda #$5A                   ; pulse 2: duty 5, volume 10
  sta $A000
  lda #$C0
  sta $A001
  lda #$80
  sta $A002
  lda #$23                   ; saw
  sta $B000
  lda #$00
  sta $B001
  lda #$82
  sta $B002
  lda #$E0                   ; IRQ every 32 lines
  sta $F000
  lda #$03
  sta $F001
.endmacro

.macro board_frame
  and #$07
  bne :+
  lda frame
  sta $9001
  eor #$FF
  sta $A001
  lsr
  sta $B001
:
.endmacro

.macro board_irq
  sta $F002
.endmacro

.include "../vrc24/bench.inc"
