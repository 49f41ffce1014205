; Sunsoft FME-7 board test: every command register, the $6000 window as ROM
; and as RAM, and the down-counting IRQ.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $50, $40, 0, 0, 0, 0, 0, 0, 0, 0

.include "board_test.inc"

prg_pages 16
chr_pages 128

.macro command number, value
  poke $8000, number
  poke $A000, value
.endmacro

.macro sound reg, value
  poke $C000, reg
  poke $E000, value
.endmacro

.segment "CODE"
irq:
  pha
  inc irq_count
  lda #13                    ; acknowledge; keep counting, no further IRQ
  sta $8000
  lda #$80
  sta $A000
  pla
  rti

reset:
  command 8, $C0             ; RAM at $6000 for the status bytes
  begin

  ; PRG banks at $8000, $A000, $C000; the last 8 KB fixed
  command 9, 3
  command 10, 5
  command 11, $47            ; six bits: bank 7
  expect_cpu $8000, 3, $01
  expect_cpu $A000, 5, $02
  expect_cpu $C000, 7, $03
  expect_cpu $E000, 15, $04

  ; The $6000 window: ROM bank, RAM, RAM disabled
  poke $7123, $5A
  command 8, $06
  expect_cpu $6000, 6, $05
  expect_cpu $7FFF, $FF, $06
  poke $7123, $11            ; a ROM window takes no writes
  command 8, $40             ; RAM selected but disabled: writes dropped
  poke $7123, $22
  command 8, $C0
  expect_cpu $7123, $5A, $07

  ; CHR commands 0-7
  command 0, $10
  command 1, $21
  command 2, $32
  command 3, $43
  command 4, $54
  command 5, $65
  command 6, $76
  command 7, $07
  expect_ppu $0000, $10, $10
  expect_ppu $0400, $21, $11
  expect_ppu $0800, $32, $12
  expect_ppu $0C00, $43, $13
  expect_ppu $1000, $54, $14
  expect_ppu $1400, $65, $15
  expect_ppu $1800, $76, $16
  expect_ppu $1C00, $07, $17

  ; Mirroring, command 12
  command 12, 0              ; vertical
  ppu_poke $2000, $A1
  ppu_poke $2400, $A2
  expect_ppu $2800, $A1, $20
  expect_ppu $2C00, $A2, $21
  command 12, 1              ; horizontal
  ppu_poke $2000, $B1
  ppu_poke $2800, $B2
  expect_ppu $2400, $B1, $22
  expect_ppu $2C00, $B2, $23
  command 12, 2              ; one screen, lower
  ppu_poke $2C00, $C1
  expect_ppu $2000, $C1, $24
  command 12, 3              ; one screen, upper
  ppu_poke $2000, $C2
  expect_ppu $2C00, $C2, $25
  command 12, 2
  expect_ppu $2400, $C1, $26

  ; Sound registers sit beside the banks without touching them
  sound 0, $40
  sound 7, $3E
  sound 8, $0F
  sound 13, $0E
  expect_cpu $C000, 7, $30
  expect_ppu $0000, $10, $31

  ; IRQ: counter 1000, counting and IRQ on: fires after 1001 cycles
  command 14, <1000
  command 15, >1000
  command 13, $81
  cli
  spin 100                   ; about 500 cycles
  expect_irqs 0, $40
  spin 150                   ; about 1250 in all
  expect_irqs 1, $41
  spin_long 2                ; acknowledged with the IRQ switched off
  expect_irqs 1, $42
  ; Counting without IRQ
  command 14, 100
  command 15, 0
  command 13, $80
  reset_irqs
  spin_long 2
  expect_irqs 0, $43
  ; Counter stopped
  command 14, 2
  command 13, $01
  spin_long 2
  sei
  expect_irqs 0, $44
  jmp pass
