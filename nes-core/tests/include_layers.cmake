# Includes inside the console core point one way: the shared value types in
# common/ include no chip, and only the machine (core/) and its save-state
# image (state/) include the machine header. Run as a test: cmake -DSRC=<nes-core/src> -P this-file.
function(include_fault layer target out)
  if(layer STREQUAL "common" AND target MATCHES "/" AND NOT target MATCHES "^common/")
    set(${out} "common/ may include only common/ and the standard library" PARENT_SCOPE)
  elseif(NOT layer MATCHES "^(core|state)$" AND target MATCHES "^core/")
    set(${out} "no chip may include the machine" PARENT_SCOPE)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/include_layers.cmake)
