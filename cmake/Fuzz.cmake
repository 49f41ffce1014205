# libFuzzer targets. Only in the fuzz build (-DLARKSPIRE_FUZZ=ON, clang):
#   larkspire_fuzzer(NAME name SOURCES a.cpp ... LIBS lib ...
#                    [SEEDS dir] [SEED_TOOL target [SEED_ARGS word ...]])
# builds the fuzzer `name` and describes it in ${CMAKE_BINARY_DIR}/fuzzers/
# (name|binary|seed folder|seed tool|seed tool words), which
# scripts/test-fuzz.sh runs one by one. SEEDS is a folder of seed inputs kept
# in the source tree; SEED_TOOL is a program of the build that writes seeds
# into the folder it is given, followed by the SEED_ARGS words.
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
# Written anew at every configure, so a fuzzer that was removed is not run.
file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/fuzzers")

# The TOML fuzzers' shapes: toml-shape-seeds DIR settings|index|cheats|recent.
add_executable(toml-shape-seeds "${CMAKE_CURRENT_LIST_DIR}/fuzz/toml_shape_seeds.cpp")

function(larkspire_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS;SEED_TOOL" "SOURCES;LIBS;SEED_ARGS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  # Helpers every fuzzer may use (scratch_file.h).
  target_include_directories(${F_NAME} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/fuzz")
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
  list(JOIN F_SEED_ARGS " " args)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers/${F_NAME}.txt"
    CONTENT "${F_NAME}|$<TARGET_FILE:${F_NAME}>|${seeds}|${tool}|${args}\n")
endfunction()
