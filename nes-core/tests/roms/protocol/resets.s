; Asks for a reset at once and counts resets in PRG RAM, which a reset
; keeps. After the first reset the status stays $81 for a long while (no
; second reset may follow), then drops to $80 and asks again; after the
; second reset it reports the count.
.include "protocol.inc"
MARKER = $7F00
COUNT  = $7F01
PHASE  = $7F02
reset:
  reset_cpu
  lda MARKER
  cmp #$A5
  beq again
  lda #$A5
  sta MARKER
  lda #0
  sta COUNT
  sta PHASE
  jmp start
again:
  inc COUNT
start:
  sign
  lda COUNT
  beq first
  cmp #1
  beq second
  ; Third start: a reset came before phase 1 was reached means one request
  ; gave two resets.
  lda PHASE
  cmp #1
  bne early
  put_text done2
  set_status $00
  jmp forever
early:
  put_text early_text
  set_status $01
  jmp forever
first:
  set_status $81
  jmp forever
second:
  set_status $81
  delay 3
  lda #1
  sta PHASE
  set_status $80
  delay 1
  set_status $81
forever:
  jmp forever
done2:
  .byte "resets=2", 0
early_text:
  .byte "second reset from one request", 0
