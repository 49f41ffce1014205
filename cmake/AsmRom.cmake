# larkspire_asm_rom(NAME name CONFIG file.cfg SOURCES a.s ... [INCLUDE dir])
# Assembles our own test ROMs with ca65/ld65 into ${CMAKE_BINARY_DIR}/roms/NAME.nes.
# Sets NAME_ROM in the caller's scope to the output path, and lists the
# ROM's target in the global property LARKSPIRE_OWN_ROMS (the core's tests
# depend on them all). The image's header
# is part of the sources (a HEADER segment). A ROM folder tree sets
# LARKSPIRE_ASM_SHARED to the folder of the include files all its ROMs share.
# ca65 lists every file a source includes, so editing any of them rebuilds
# the ROM.
find_program(CA65 ca65)
find_program(LD65 ld65)

function(larkspire_asm_rom)
  cmake_parse_arguments(R "" "NAME;CONFIG;INCLUDE" "SOURCES" ${ARGN})
  if(NOT CA65 OR NOT LD65)
    message(WARNING "ca65/ld65 not found: test ROM ${R_NAME} is not built")
    return()
  endif()
  set(out_dir "${CMAKE_BINARY_DIR}/roms")
  set(objs)
  foreach(src ${R_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(base "${src}" NAME_WE)
    set(obj "${CMAKE_CURRENT_BINARY_DIR}/${R_NAME}-${base}.o")
    set(inc)
    if(R_INCLUDE)
      get_filename_component(inc_abs "${R_INCLUDE}" ABSOLUTE)
      list(APPEND inc -I "${inc_abs}")
    endif()
    if(LARKSPIRE_ASM_SHARED)
      list(APPEND inc -I "${LARKSPIRE_ASM_SHARED}")
    endif()
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${CA65} ${inc} --create-dep "${obj}.d" -o "${obj}" "${abs}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "ca65 ${src}")
    list(APPEND objs "${obj}")
  endforeach()
  get_filename_component(cfg "${R_CONFIG}" ABSOLUTE)
  set(rom "${out_dir}/${R_NAME}.nes")
  add_custom_command(OUTPUT "${rom}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${LD65} -C "${cfg}" -o "${rom}" ${objs}
    DEPENDS ${objs} "${cfg}"
    COMMENT "ld65 ${R_NAME}.nes")
  add_custom_target(rom-${R_NAME} ALL DEPENDS "${rom}")
  set_property(GLOBAL APPEND PROPERTY LARKSPIRE_OWN_ROMS rom-${R_NAME})
  set(${R_NAME}_ROM "${rom}" PARENT_SCOPE)
endfunction()

# The same program on NROM, for the benchmark set: the last 16 KB of a
# 128 KB-PRG board ROM (the code's fixed bank at $E000 and the bank before
# it) and its first 8 KB of CHR under a mapper 0 header. Board register
# writes then land on ROM or on nothing, so the pair's speed ratio is what
# the board costs beyond the program's own work.
function(larkspire_nrom_twin)
  cmake_parse_arguments(T "" "NAME;FROM" "" ${ARGN})
  if(NOT TARGET rom-${T_FROM})
    return()
  endif()
  set(src "${CMAKE_BINARY_DIR}/roms/${T_FROM}.nes")
  set(rom "${CMAKE_BINARY_DIR}/roms/${T_NAME}.nes")
  add_custom_command(OUTPUT "${rom}"
    COMMAND sh -c "printf 'NES\\032\\001\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000' > \"$2\" && tail -c +114705 \"$1\" | head -c 16384 >> \"$2\" && tail -c +131089 \"$1\" | head -c 8192 >> \"$2\""
            sh "${src}" "${rom}"
    DEPENDS "${src}" rom-${T_FROM}
    COMMENT "NROM twin ${T_NAME}.nes"
    VERBATIM)
  add_custom_target(rom-${T_NAME} ALL DEPENDS "${rom}")
  set_property(GLOBAL APPEND PROPERTY LARKSPIRE_OWN_ROMS rom-${T_NAME})
endfunction()
