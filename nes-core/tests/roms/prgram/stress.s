; Work RAM workload for comparing quiet bus cycles with full ones: an MMC1
; board with 32 KB of battery-backed PRG RAM in four 8 KB banks, read and
; written through every addressing mode, with writes of the byte already
; there, banks switched and the RAM disabled and enabled again between
; passes, under NMI and the frame IRQ. Runs forever; it is not a test ROM.
.segment "HEADER"
  ; NES 2.0: mapper 1, battery, 32 KB of PRG NVRAM, 8 KB of CHR RAM.
  .byte "NES", $1A, 1, 0, $12, $08, 0, 0, $90, $07, 0, 0, 0, 0

.include "prologue.inc"

.segment "VECTORS"
  .word nmi, reset, irq

.segment "CODE"

frames = $F0
bank   = $F1
ptr    = $F2  ; and $F3
pass   = $F4

; Loads A into an MMC1 register through the serial port, low bit first.
.macro mmc1_load reg
  sta reg
  lsr a
  sta reg
  lsr a
  sta reg
  lsr a
  sta reg
  lsr a
  sta reg
.endmacro

reset:
  reset_cpu
  wait_ppu_warm
  lda #$80
  sta $2000
  lda #$00
  sta $4017
  sta bank
  sta pass
  cli
loop:
  ; RAM bank (CHR bank 0 bits 2-3), RAM enabled (PRG bank bit 4 clear).
  lda bank
  asl a
  asl a
  mmc1_load $A000
  lda #$00
  mmc1_load $E000
  ; Fill a page through (zp),Y with a value that changes every pass.
  lda #$00
  sta ptr
  lda bank
  ora #$60
  sta ptr+1
  ldy #0
@fill:
  tya
  eor pass
  sta (ptr),y
  iny
  bne @fill
  ; Read-modify-write across the top of the window.
  ldx #0
@rmw:
  inc $7F00,x
  asl $7E00,x
  inx
  bne @rmw
  ; Writes of the byte already there, and reads back into zero page.
  ldx #0
@same:
  lda $6100,x
  sta $6100,x
  sta $10,x
  dex
  bne @same
  ; Interrupt masking around RAM accesses: the writes after SEI and CLI.
  sei
  inc $6200
  cli
  inc $6201
  ; The RAM disabled: reads see the open bus, writes are dropped.
  lda #$10
  mmc1_load $E000
  lda $6000
  sta $6300
  inc $7000
  lda #$00
  mmc1_load $E000
  ; Next bank and pass.
  lda bank
  clc
  adc #1
  and #3
  sta bank
  inc pass
  jmp loop

nmi:
  pha
  inc frames
  lda frames
  sta $7FFF
  inc $7FFE
  pla
  rti

irq:
  pha
  lda $4015
  inc $6400
  pla
  rti
