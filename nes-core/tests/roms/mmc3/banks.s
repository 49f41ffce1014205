; MMC3 PRG bank switches from the CPU, in both modes, each read back from
; every 2 KB of the three switchable windows into work RAM, with pattern
; register writes and mode flips in between. Every 2 KB of a bank holds
; its own byte (bank * 4 + part), so a read from the wrong bank or from
; the wrong part of the right one shows. Runs forever; it is not a test ROM.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $40, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "prologue.inc"

.segment "BANKS"
  .repeat 15, b
    .repeat 4, p
      .res $800, b * 4 + p
    .endrepeat
  .endrepeat

.segment "CHARS"
  .repeat 128, b
    .res $400, b
  .endrepeat

.segment "VECTORS"
  .word nmi, reset, nmi

.segment "CODE"

pass = $F0
mode = $F1
sum  = $F2

nmi:
  rti

reset:
  reset_cpu
  lda #0
  sta $2000
  sta $2001
  sta pass
  sta sum
  wait_ppu_warm
  lda #$80                   ; work RAM on and writable
  sta $A001
main:
  inc pass
  ; Mode from bit 0 of the pass: R6 at $8000, or at $C000.
  lda pass
  and #1
  beq :+
  lda #$40
: sta mode
  ora #6
  sta $8000
  lda pass
  and #$0F
  sta $8001
  lda mode
  ora #7
  sta $8000
  lda pass
  lsr
  eor #$05
  and #$0F
  sta $8001
  ; A pattern register between the switches, and a select write that
  ; keeps the mode.
  lda mode
  ora #2
  sta $8000
  lda pass
  sta $8001
  lda mode
  ora #7
  sta $8000
  ; Each 2 KB of $8000-$DFFF.
  .repeat 12, i
    lda $8000 + i * $800 + i * 3
    sta $6000 + i
    clc
    adc sum
    sta sum
  .endrepeat
  sta $600C
  jmp main
