; Bandai mapper 153: 512 KB PRG with the outer 256 KB bank in bit 0 of
; registers 0-3, unbanked CHR, battery RAM behind register $D bit 5, and the
; latched IRQ counter.
.segment "HEADER"
  .byte "NES", $1A, 32, 1, $92, $90, 0, 0, 0, 0, 0, 0, 0, 0

.include "board_test.inc"

prg_pages 32
.segment "UPPER"
.repeat 32, i
  .byte 32 + i
  .res $1FFF, $FF
.endrepeat
chr_pages 8

outer_8000 = $20
outer_c000 = $21
outer_e000 = $22
ram_code   = $0300

.segment "CODE"
irq:
  pha
  inc irq_count
  lda #0                     ; acknowledge and stop
  sta $800A
  pla
  rti

; Runs from RAM: the fixed window moves with the outer bank.
peek_upper_half:
  lda #1
  sta $8000
  lda $8000
  sta outer_8000
  lda $C000
  sta outer_c000
  lda $E000
  sta outer_e000
  lda #0
  sta $8000
  rts
peek_upper_half_end:

reset:
  poke $800D, $20            ; RAM on for the status bytes
  begin

  ; 16 KB bank at $8000, the last 16 KB of the half fixed at $C000
  poke $8008, 3
  expect_cpu $8000, 6, $01
  expect_cpu $A000, 7, $02
  expect_cpu $C000, 30, $03
  expect_cpu $E000, 31, $04
  poke $FFF8, $25            ; registers repeat every 16 bytes; four bits
  expect_cpu $8000, 10, $05

  ; The upper half, seen from code in RAM
  ldx #peek_upper_half_end - peek_upper_half - 1
: lda peek_upper_half, x
  sta ram_code, x
  dex
  bpl :-
  jsr ram_code
  expect_cpu outer_8000, 42, $06   ; bank 16 + 5
  expect_cpu outer_c000, 62, $07
  expect_cpu outer_e000, 63, $08
  expect_cpu $C000, 30, $09

  ; CHR is never banked
  poke $8004, 5
  poke $8006, 2
  expect_ppu $1000, 4, $10
  expect_ppu $1800, 6, $11

  ; Mirroring, register 9
  poke $8009, 0              ; vertical
  ppu_poke $2000, $A1
  ppu_poke $2400, $A2
  expect_ppu $2800, $A1, $20
  expect_ppu $2C00, $A2, $21
  poke $8009, 1              ; horizontal
  ppu_poke $2000, $B1
  ppu_poke $2800, $B2
  expect_ppu $2400, $B1, $22
  expect_ppu $2C00, $B2, $23
  poke $8009, 2              ; one screen, lower
  ppu_poke $2C00, $C1
  expect_ppu $2000, $C1, $24
  poke $8009, 3              ; one screen, upper
  ppu_poke $2000, $C2
  expect_ppu $2C00, $C2, $25

  ; RAM enable gates writes
  poke $7123, $5A
  poke $800D, $00
  poke $7123, $11
  poke $800D, $20
  expect_cpu $7123, $5A, $30

  ; Latched IRQ: the latch loads on register $A, 1000 cycles to zero
  poke $800B, <1000
  poke $800C, >1000
  cli
  spin_long 2
  expect_irqs 0, $40         ; latch writes alone start nothing
  poke $800A, 1
  spin 100                   ; about 500 cycles
  expect_irqs 0, $41
  spin 150                   ; about 1250 in all
  expect_irqs 1, $42
  spin_long 2
  sei
  expect_irqs 1, $43
  jmp pass
