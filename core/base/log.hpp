#pragma once
// The logging facade: level, target, a short lower-case message and named fields as key=value.
// Tests match these lines, so the form stays stable.

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace wyvel::log {

enum class Level { trace, debug, info, warn, error, off };

// One named field of a log line; any value fmt can format.
struct Field {
    std::string_view key;
    std::string value;

    Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
    Field(std::string_view k, std::string_view v) : key(k), value(v) {}
    Field(std::string_view k, const char* v) : key(k), value(v) {}
    template <class T>
    Field(std::string_view k, const T& v) : key(k), value(fmt::format("{}", v)) {}
};

// Where log lines go: helpers whose standard output a parent reads or discards log to standard error.
enum class Output { standard_output, standard_error };

// Sets up logging. The filter comes from `WYVEL_LOG` ("debug", "wyveld=debug,warn", ...); when
// it is unset or cannot be parsed, `fallback` holds. The first call picks the output.
void init(std::string_view fallback = "info", Output output = Output::standard_output);

// Replaces the filter; false (and no change) when `text` cannot be parsed.
bool set_filter(std::string_view text);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// The line body without the time: "INFO wyveld: message key=value".
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::error, target, message, fields);
}

} // namespace wyvel::log
