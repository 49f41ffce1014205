; Namco 163 board test: PRG and CHR banks, nametable banks reaching CHR and
; nametable RAM both ways, the sound RAM port and the IRQ counter.
.segment "HEADER"
  .byte "NES", $1A, 8, 16, $30, $10, 0, 0, 0, 0, 0, 0, 0, 0

.include "board_test.inc"

prg_pages 16
chr_pages 128

COUNT = $7FFF - 1000

.segment "CODE"
irq:
  pha
  inc irq_count
  lda #0                     ; acknowledge and stop
  sta $5800
  pla
  rti

reset:
  begin

  ; PRG: three 8 KB banks, the last fixed
  poke $E000, 3
  poke $E800, 5
  poke $F000, $47            ; six bits: bank 7
  expect_cpu $8000, 3, $01
  expect_cpu $A000, 5, $02
  expect_cpu $C000, 7, $03
  expect_cpu $E000, 15, $04

  ; CHR: eight 1 KB banks
  poke $8000, $10
  poke $8800, $21
  poke $9000, $32
  poke $9800, $43
  poke $A000, $54
  poke $A800, $65
  poke $B000, $76
  poke $B800, $07
  expect_ppu $0000, $10, $10
  expect_ppu $0400, $21, $11
  expect_ppu $0800, $32, $12
  expect_ppu $0C00, $43, $13
  expect_ppu $1000, $54, $14
  expect_ppu $1400, $65, $15
  expect_ppu $1800, $76, $16
  expect_ppu $1C00, $07, $17

  ; Nametables from nametable RAM pages ($E0/$E1) or CHR pages
  poke $C000, $E0
  poke $C800, $E1
  poke $D000, $E0
  poke $D800, $E1
  ppu_poke $2000, $A1
  ppu_poke $2400, $A2
  expect_ppu $2800, $A1, $20
  expect_ppu $2C00, $A2, $21
  poke $D000, $05            ; CHR page 5 as a nametable
  expect_ppu $2800, $05, $22
  ppu_poke $2800, $99        ; CHR ROM: dropped
  expect_ppu $2800, $05, $23
  ; Pattern banks $E0-$FF reach nametable RAM unless the half says CHR
  poke $8000, $E1
  expect_ppu $0000, $A2, $24
  poke $E800, $45            ; no nametable RAM below $1000 (bank 5 kept)
  expect_ppu $0000, $61, $25
  poke $B800, $E0
  expect_ppu $1C00, $A1, $26
  poke $E800, $C5            ; nor above
  expect_ppu $1C00, $60, $27
  expect_cpu $A000, 5, $28

  ; Sound RAM through the port, with and without auto-increment
  poke $F800, $80 | $20
  poke $4800, $11
  poke $4800, $22
  poke $4800, $33
  poke $F800, $80 | $20
  expect_cpu $4800, $11, $30
  expect_cpu $4800, $22, $31
  expect_cpu $4800, $33, $32
  poke $F800, $21
  expect_cpu $4800, $22, $33
  expect_cpu $4800, $22, $34
  poke $F800, $FF            ; auto-increment wraps from 127 to 0
  poke $4800, $44
  poke $4800, $55
  poke $F800, $80
  expect_cpu $4800, $55, $35
  poke $F800, $7F
  expect_cpu $4800, $44, $36

  ; IRQ counter: 1000 cycles to the top
  poke $5800, >COUNT         ; stopped while it is set up
  poke $5000, <COUNT
  expect_cpu $5000, <COUNT, $40
  expect_cpu $5800, >COUNT, $46
  poke $5800, $80 | >COUNT
  cli
  spin 100                   ; about 500 cycles
  expect_irqs 0, $41
  spin 150                   ; about 1250 in all
  expect_irqs 1, $42
  spin_long 2
  sei
  expect_irqs 1, $43
  lda $5800                  ; stopped at the top with the enable clear
  and #$80
  check_a 0, $44
  expect_cpu $5000, $FF, $45
  jmp pass
