; MMC1 (mapper 1): every register through five serial writes (the handlers
; may cut into the main loop's sequence; a read-modify-write resets it),
; 16 KB PRG at $8000 and two 4 KB pattern banks.
MAPPER = 1
.macro serial addr
  sta addr
  lsr
  sta addr
  lsr
  sta addr
  lsr
  sta addr
  lsr
  sta addr
.endmacro
.macro board_setup
  lda #$1E                   ; vertical, last bank fixed, 4 KB pattern banks
  serial $8000
  lda #0
  serial $A000
  lda #1
  serial $C000
.endmacro
.macro prg_a
  serial $E000
.endmacro
.macro prg_b
  serial $E000
.endmacro
.macro chr_set
  serial $A000
.endmacro
.macro same_regs
  lda chr0
  serial $A000
  lda #$1E
  serial $8000
  inc $FFFF                  ; the second write of the pair is ignored
.endmacro
.macro irq_ack
.endmacro
.include "bank_stress.inc"
