; Bandai FCG/LZ93D50 with a 24C02 EEPROM, registers in both ranges (mapper 16).
MAPPER = 16
SMALL = 0
REGS_LOW = 1
LATCHED = 0
.include "bandai_eeprom.inc"
