// toml++'s compiled part, built here rather than loaded: the client must start without loading a
// shared library it can do without, and compiling it once keeps it out of every file that reads TOML.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
