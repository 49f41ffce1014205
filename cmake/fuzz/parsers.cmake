# The parsers of outside files, compiled into the fuzz build. The normal build
# links the system's shared libraries, whose insides the fuzzers could neither
# see (no coverage to steer by) nor check (no sanitizers): here the same
# versions are compiled with the fuzz build's instrumentation and sanitizers.
# toml++ comes from the installed headers (the library can be compiled from
# them); libspng, libzip and zlib from the Debian sources of the installed
# versions, which scripts/fetch-parser-sources.sh fetches with apt (by
# package name, signatures and checksums checked) into a cache outside the
# source tree and unpacks into the build folder. The Debian patches of these
# versions touch only build files (zlib's minizip makefile) and an unused stub
# (libzip's zip_archive_set_tempdir), never the parsers' code, so only the
# upstream trees are unpacked.
#
# Defines parser::toml, parser::png, parser::zip and parser::zlib.

if(DEFINED ENV{LARKSPIRE_PARSER_CACHE} AND NOT "$ENV{LARKSPIRE_PARSER_CACHE}" STREQUAL "")
  set(_parser_cache_default "$ENV{LARKSPIRE_PARSER_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_parser_cache_default "$ENV{XDG_CACHE_HOME}/larkspire/parser-sources")
else()
  set(_parser_cache_default "$ENV{HOME}/.cache/larkspire/parser-sources")
endif()
set(LARKSPIRE_PARSER_CACHE "${_parser_cache_default}" CACHE PATH
  "Folder holding the parser sources fetched for the fuzz build")

# At every configure: the installed versions may have changed. A second run
# finds the files in the cache and needs no network.
set(_parsers "${CMAKE_BINARY_DIR}/parsers")
# Its reasons for a failure go to standard error as apt wrote them.
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-parser-sources.sh" "${LARKSPIRE_PARSER_CACHE}" "${_parsers}"
  RESULT_VARIABLE _parser_fetch)
if(NOT _parser_fetch EQUAL 0)
  message(FATAL_ERROR "The fuzz build compiles libspng, libzip and zlib in and could not get their sources "
    "(the reason is above).")
endif()

# Third-party code keeps the build's instrumentation and sanitizers but not
# our warning rules.
function(_larkspire_parser_flags target)
  target_compile_options(${target} PRIVATE -w)
endfunction()

# toml++: its implementation from the installed headers, compiled once
# (toml_impl.cpp). Its assertions are debugging checks the shipped library
# is built without, and not all of them hold: "[=" asserts in the key
# parser, which, built as shipped, refuses it with a parse error like any
# other malformed file.
# Its table of non-ASCII white space misses cases: most other characters of
# U+00A1-U+0499, U+2EDA-U+32D3 and U+FE5C-U+FEFE where white space may stand
# (after a key, or after a line-ending backslash in a multi-line string)
# reach a point marked unreachable. The shipped library (g++) and clang both
# compile that to "not white space", a parse error or the right string; the
# sanitizer's unreachable check is off where toml++ is compiled, or every
# TOML fuzzer would stop on it within seconds. (Our own code marks nothing
# unreachable.)
add_library(parser-toml STATIC "${CMAKE_CURRENT_LIST_DIR}/toml_impl.cpp")
target_compile_definitions(parser-toml PUBLIC TOML_HEADER_ONLY=0)
target_compile_options(parser-toml PUBLIC "-DTOML_ASSERT(expr)=static_assert(true)" -fno-sanitize=unreachable)
add_library(parser::toml ALIAS parser-toml)

# zlib (written for 1.2.13, Debian 1:1.2.13.dfsg-1).
set(_zlib_src "${_parsers}/zlib")
set(_zlib_files adler32 compress crc32 deflate gzclose gzlib gzread gzwrite inflate infback inftrees inffast trees
  uncompr zutil)
list(TRANSFORM _zlib_files PREPEND "${_zlib_src}/")
list(TRANSFORM _zlib_files APPEND ".c")
add_library(parser-zlib STATIC ${_zlib_files})
target_include_directories(parser-zlib SYSTEM PUBLIC "${_zlib_src}")
# As its configure script sets them here. Debian's UNALIGNED_OK is left out:
# it only speeds up compression, through reads the alignment check refuses.
target_compile_definitions(parser-zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H _LARGEFILE64_SOURCE=1)
_larkspire_parser_flags(parser-zlib)
add_library(parser::zlib ALIAS parser-zlib)
# For libzip's find_package(ZLIB). Imported, since libzip exports its target
# together with what it links.
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES INTERFACE_LINK_LIBRARIES parser-zlib)
set(ZLIB_INCLUDE_DIR "${_zlib_src}" CACHE PATH "zlib headers (the fuzz build's own zlib)" FORCE)
set(ZLIB_LIBRARY parser-zlib CACHE STRING "zlib (the fuzz build's own zlib)" FORCE)

# libspng (written for 0.7.3, Debian 0.7.3-3), built without its SIMD paths.
set(_spng_src "${_parsers}/libspng")
add_library(parser-png STATIC "${_spng_src}/spng/spng.c")
target_include_directories(parser-png SYSTEM PUBLIC "${_spng_src}/spng")
target_compile_definitions(parser-png PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT)
target_link_libraries(parser-png PUBLIC parser-zlib m)
_larkspire_parser_flags(parser-png)
add_library(parser::png ALIAS parser-png)

# libzip (written for 1.7.3, Debian 1.7.3-1), built by its own CMake files,
# for stored and deflated entries: the bzip2 method and encryption would each
# bring another library, so here such entries are refused as an unsupported
# method.
set(_zip_src "${_parsers}/libzip")
block()
  # Its warnings about the parts switched off here are expected.
  set(CMAKE_MESSAGE_LOG_LEVEL ERROR)
  set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS OFF)
  foreach(off ENABLE_COMMONCRYPTO ENABLE_GNUTLS ENABLE_MBEDTLS ENABLE_OPENSSL ENABLE_WINDOWS_CRYPTO ENABLE_BZIP2
      ENABLE_LZMA BUILD_TOOLS BUILD_REGRESS BUILD_EXAMPLES BUILD_DOC LIBZIP_DO_INSTALL)
    set(${off} OFF)
  endforeach()
  add_subdirectory("${_zip_src}" "${CMAKE_BINARY_DIR}/parsers/libzip-build" EXCLUDE_FROM_ALL SYSTEM)
endblock()
_larkspire_parser_flags(zip)
add_library(parser::zip ALIAS zip)
