// The fuzz build's toml++: its implementation compiled once, here, with the
// build's instrumentation and sanitizers (see parsers.cmake).
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
