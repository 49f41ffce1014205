; MMC5 (mapper 5): PRG modes and RAM banks, write protection, CHR modes and
; register sets, extra RAM as memory and as a nametable, fill mode, the
; multiplier, the scanline IRQ and the sound status.
.segment "HEADER"
  ; NES 2.0: 64 KB of PRG RAM.
  .byte "NES", $1A, 8, 16, $50, $08, 0, 0, $0A, 0, 0, 0, 0, 0

.include "prologue.inc"
numbered_banks

.segment "VECTORS"
  .word nmi_count, reset, irq

.segment "CODE"
  .byte 15
.include "../mmc3/boardtest.inc"

irq_status = $E0

irq:
  pha
  lda $5204           ; acknowledge
  sta irq_status
  inc irqs
  pla
  rti

fail:
  lda #<name
  sta ptr
  lda #>name
  sta ptr + 1
  jmp fail_with_name

.macro prg_mode_check mode, b8, bA, bC
  lda #mode
  sta $5100
  lda $8000
  expect b8
  lda $A000
  expect bA
  lda $C000
  expect bC
  lda $E000
  expect 15
.endmacro

reset:
  init_cpu
  jsr wait_vblank
  jsr wait_vblank
  lda #2              ; PRG RAM writable before the status bytes go in
  sta $5102
  lda #1
  sta $5103
  sign

  ; Power-on: PRG RAM bank 0 behind $8000-$DFFF, the last ROM bank at $E000.
  check_step 1
  lda #$77
  sta $6010
  lda $8010
  expect $77
  lda $C010
  expect $77
  lda $E000
  expect 15

  ; ROM in all four PRG modes ($5117 = $FF keeps the code in place).
  check_step 2
  lda #$83
  sta $5114
  lda #$85
  sta $5115
  lda #$89
  sta $5116
  prg_mode_check 3, 3, 5, 9
  check_step 3
  prg_mode_check 2, 4, 5, 9
  check_step 4
  prg_mode_check 1, 4, 5, 14
  check_step 5
  prg_mode_check 0, 12, 13, 14
  lda #3
  sta $5100

  ; PRG RAM banks at $6000 and in the ROM windows.
  check_step 6
  lda #0
  sta $6100
  lda #1
  sta $5113
  lda #$42
  sta $6100
  lda #0
  sta $5113
  lda $6100
  expect 0
  lda #$01
  sta $5114           ; RAM bank 1 at $8000
  lda $8100
  expect $42

  ; Write protection: any other $5102/$5103 pair refuses writes.
  check_step 7
  lda #0
  sta $5102
  lda #$99
  sta $6100
  lda $6100
  expect 0
  lda #6              ; & 3 = 2
  sta $5102
  lda #$99
  sta $6100
  lda $6100
  expect $99

  ; CHR 1 KB mode, set A then set B.
  check_step 8
  lda #3
  sta $5101
  ldx #0
@seta:
  txa
  ora #$10
  sta $5120, x
  inx
  cpx #8
  bne @seta
  ppu_peek $0000
  expect $10
  ppu_peek $0C00
  expect $13
  ppu_peek $1C00
  expect $17
  check_step 9
  ldx #0
@setb:
  txa
  ora #$20
  sta $5128, x
  inx
  cpx #4
  bne @setb
  ppu_peek $0400
  expect $21
  ppu_peek $1400
  expect $21
  ppu_peek $1C00
  expect $23

  ; 4 KB and 8 KB modes.
  check_step 10
  lda #1
  sta $5101
  lda #5
  sta $512B           ; 4 KB bank 5 in both halves
  ppu_peek $0000
  expect 20
  ppu_peek $1C00
  expect 23
  check_step 11
  lda #0
  sta $5101
  lda #3
  sta $5127           ; set A again: 8 KB bank 3
  ppu_peek $0000
  expect 24
  ppu_peek $1C00
  expect 31

  ; Extra RAM as plain RAM (mode 2), read-only (mode 3); the CPU reads
  ; open bus in modes 0 and 1.
  check_step 12
  lda #1
  sta $5104
  lda $5C00
  expect $5C
  lda #2
  sta $5104
  lda #$AB
  sta $5C00
  lda $5C00
  expect $AB
  lda #3
  sta $5104
  lda #$CD
  sta $5C00
  lda $5C00
  expect $AB

  ; Nametables: page 0, page 1, extra RAM, fill.
  check_step 13
  lda #0
  sta $5104
  lda #$E4
  sta $5105
  lda #$5D
  sta $5106
  lda #2
  sta $5107
  ppu_poke $2000, $31
  ppu_poke $2400, $32
  ppu_peek $2000
  expect $31
  ppu_peek $2400
  expect $32
  ppu_peek $2800
  expect $AB
  ppu_peek $2C00
  expect $5D
  ppu_peek $2FC0
  expect $AA
  check_step 14
  lda #$44            ; vertical
  sta $5105
  ppu_peek $2800
  expect $31

  ; Multiplier.
  check_step 15
  lda #$12
  sta $5205
  lda #$34
  sta $5206
  lda $5205
  expect $A8
  lda $5206
  expect $03

  ; Sound status follows the length counters.
  check_step 16
  lda #1
  sta $5015
  lda #$BF
  sta $5000
  lda #$FD
  sta $5002
  lda #$08
  sta $5003
  lda $5015
  expect 1
  lda #0
  sta $5015
  lda $5015
  expect 0

  ; Scanline IRQ: one per frame at line 100, with the in-frame bit.
  check_step 17
  lda #100
  sta $5203
  lda #$80
  sta $5204
  lda #$80
  sta PPUCTRL
  lda #$18
  sta PPUMASK
  cli
  jsr count_frame_irqs
  expect 1
  check_step 18
  lda irq_status
  expect $C0
  check_step 19
  lda #0
  sta $5203           ; compare 0 never matches
  jsr count_frame_irqs
  expect 0

  sei
  lda #0
  sta $5204
  sta PPUMASK
  lda #<name
  sta ptr
  lda #>name
  sta ptr + 1
  jmp pass_with_name

name: .byte "MMC5 board", 0
