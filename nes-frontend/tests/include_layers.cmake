# The application (app/) sits on top of the frontend: the session, the
# screens, the overlay and the rest below it include nothing from app/.
# Run as a test: cmake -DSRC=<nes-frontend/src> -P this-file.
function(include_fault layer target out)
  if(NOT layer STREQUAL "app" AND target MATCHES "^app/")
    set(${out} "only app/ may include app/" PARENT_SCOPE)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/include_layers.cmake)
