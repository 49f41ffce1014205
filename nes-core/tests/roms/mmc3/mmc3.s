; MMC3 (mapper 4): every bank register as the CPU and the PPU see it,
; mirroring, PRG RAM enable and protect, and the scanline IRQ counter.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $40, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "prologue.inc"
numbered_banks

.segment "VECTORS"
  .word nmi_count, reset, irq

.segment "CODE"
  .byte 15            ; the fixed bank's own number at $E000
.include "boardtest.inc"

; Selects register `r` and writes `value` to it (CHR and PRG modes 0).
.macro bank r, value
  lda #r
  sta $8000
  lda #value
  sta $8001
.endmacro

irq:
  pha
  inc irqs
  sta $E000           ; acknowledge
  sta $E001           ; and keep counting
  pla
  rti

fail:
  lda #<name
  sta ptr
  lda #>name
  sta ptr + 1
  jmp fail_with_name

reset:
  init_cpu
  jsr wait_vblank
  jsr wait_vblank
  sign

  ; PRG mode 0: R6 at $8000, R7 at $A000, then the second-last and last banks.
  check_step 1
  bank 6, 3
  bank 7, 5
  lda $8000
  expect 3
  lda $A000
  expect 5
  lda $C000
  expect 14
  lda $E000
  expect 15

  ; PRG mode 1 swaps $8000 and $C000.
  check_step 2
  lda #$46
  sta $8000
  lda $8000
  expect 14
  lda $C000
  expect 3
  lda #$06
  sta $8000

  ; Every bank number through R7.
  check_step 3
  ldy #0
@r7:
  lda #7
  sta $8000
  sty $8001
  cpy $A000
  beq :+
  jmp fail
: iny
  cpy #15
  bne @r7

  ; CHR: R0/R1 as 2 KB pairs, R2-R5 as 1 KB banks.
  check_step 4
  bank 0, $11
  bank 1, $21
  bank 2, $30
  bank 3, $31
  bank 4, $32
  bank 5, $33
  ppu_peek $0000
  expect $10
  ppu_peek $0400
  expect $11
  ppu_peek $0800
  expect $20
  ppu_peek $0C00
  expect $21
  ppu_peek $1000
  expect $30
  ppu_peek $1400
  expect $31
  ppu_peek $1800
  expect $32
  ppu_peek $1C00
  expect $33

  ; CHR inversion swaps the two halves.
  check_step 5
  lda #$80
  sta $8000
  ppu_peek $0000
  expect $30
  ppu_peek $0C00
  expect $33
  ppu_peek $1000
  expect $10
  ppu_peek $1C00
  expect $21
  lda #$00
  sta $8000

  ; Mirroring: vertical pairs $2000/$2800, horizontal pairs $2000/$2400.
  check_step 6
  lda #0
  sta $A000
  ppu_poke $2400, $00
  ppu_poke $2000, $5A
  ppu_peek $2800
  expect $5A
  ppu_peek $2400
  expect $00
  check_step 7
  lda #1
  sta $A000
  ppu_peek $2400
  expect $5A
  ppu_peek $2800
  expect_not $5A

  ; PRG RAM: protect refuses writes, disable reads open bus.
  check_step 8
  lda #$A5
  sta $6100
  lda $6100
  expect $A5
  lda #$C0
  sta $A001
  lda #$11
  sta $6100
  lda $6100
  expect $A5
  lda #$00
  sta $A001
  lda $6100
  expect_not $A5
  lda #$80
  sta $A001
  lda #$11
  sta $6100
  lda $6100
  expect $11

  ; The counter, clocked once a line by the sprite fetches from $1000:
  ; a latch of 9 fires every tenth line.
  check_step 9
  lda #$88
  sta PPUCTRL
  lda #$18
  sta PPUMASK
  lda #9
  sta $C000
  sta $C001
  sta $E001
  cli
  jsr count_frame_irqs
  expect_range 23, 25

  ; Disabled: nothing.
  check_step 10
  sta $E000
  jsr count_frame_irqs
  expect 0

  ; A latch of 0 fires on every clock.
  check_step 11
  lda #0
  sta $C000
  sta $C001
  sta $E001
  jsr count_frame_irqs
  expect_range 235, 245

  sei
  sta $E000
  lda #0
  sta PPUMASK
  lda #<name
  sta ptr
  lda #>name
  sta ptr + 1
  jmp pass_with_name

name: .byte "MMC3 board", 0
