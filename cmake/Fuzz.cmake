# libFuzzer targets. Only in the fuzz build (-DLARKSPIRE_FUZZ=ON, clang):
#   larkspire_fuzzer(NAME name SOURCES a.cpp ... LIBS lib ...
#                    [SEEDS dir] [SEED_TOOL target])
# builds the fuzzer `name` and describes it in ${CMAKE_BINARY_DIR}/fuzzers/
# (name|binary|seed folder|seed tool), which scripts/test-fuzz.sh runs one
# by one. SEEDS is a folder of seed inputs kept in the source tree; SEED_TOOL
# is a program of the build that writes seeds into the folder it is given.
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

function(larkspire_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS;SEED_TOOL" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_definitions(${F_NAME} PRIVATE LARKSPIRE_TEST_ROMS_DEFAULT="${LARKSPIRE_TEST_ROMS}")
  add_dependencies(fuzzers ${F_NAME})
  set(seeds "")
  if(F_SEEDS)
    get_filename_component(seeds "${F_SEEDS}" ABSOLUTE)
  endif()
  set(tool "")
  if(F_SEED_TOOL)
    add_dependencies(fuzzers ${F_SEED_TOOL})
    set(tool "$<TARGET_FILE:${F_SEED_TOOL}>")
  endif()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers/${F_NAME}.txt"
    CONTENT "${F_NAME}|$<TARGET_FILE:${F_NAME}>|${seeds}|${tool}\n")
endfunction()
