; Bandai LZ93D50 with a 24C01 EEPROM (mapper 159).
MAPPER = 159
SMALL = 1
REGS_LOW = 0
LATCHED = 1
.include "bandai_eeprom.inc"
