/*
 * Filters log lines by level and target, builds their text and hands them to one spdlog logger
 * made at first use. write asks enabled first, so a rejected line is never put together. The
 * filter is shared by all threads: readers take filter_mutex shared, while set_filter parses first
 * and holds it alone just to put the result in place. The directives are kept with the longest
 * target first, and enabled relies on that by stopping at the first match.
 */
#include "core/base/log.hpp"

#include "core/base/quoting.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace wyvel::log {
namespace {

struct Directive {
    std::string target; // empty: every target
    Level level;
};

struct Filter {
    std::vector<Directive> directives; // most specific target first
};

std::shared_mutex filter_mutex;
Filter current_filter{{{"", Level::info}}};
std::shared_ptr<spdlog::logger> logger;
std::once_flag logger_once;

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // Taking each character as unsigned matters: tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool valid_target(std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == ':' || c == '.';
    });
}

std::optional<Filter> parse_filter(std::string_view text) {
    Filter filter;
    bool has_default = false;
    while (true) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        // One empty part refuses the whole text, so "", "info,,debug" and "info," with its
        // trailing comma all fail.
        if (part.empty()) return std::nullopt;
        if (auto eq = part.find('='); eq != std::string_view::npos) {
            auto target = trim(part.substr(0, eq));
            auto level = parse_level(trim(part.substr(eq + 1)));
            if (!valid_target(target) || !level) return std::nullopt;
            filter.directives.push_back({std::string(target), *level});
        } else {
            auto level = parse_level(part);
            if (!level) return std::nullopt;
            filter.directives.push_back({"", *level});
            has_default = true;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Without a bare level, targets that aren't named stay silent: "wyveld=trace" turns off all
    // others. Either way the list holds an empty target, which matches everything.
    if (!has_default) filter.directives.push_back({"", Level::off});
    // The sort keeps the text's order among targets of equal length. "warn,wyveld=debug" puts
    // wyveld first and the bare warn last; in "info,debug" both targets are empty, so info stays
    // first and wins.
    std::ranges::stable_sort(filter.directives, std::greater{},
                             [](const Directive& d) { return d.target.size(); });
    return filter;
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    // After the prefix only the end or "::" will do: "wyveld" covers "wyveld::api" but not
    // "wyveldx".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::string_view level_text(Level level) {
    switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
    case Level::off: return "  OFF";
    }
    return "";
}

bool needs_quotes(std::string_view v) {
    // An empty value is quoted so that the field still shows one, as key="". Bytes from 0x80 up,
    // as in UTF-8 text, don't call for quotes by themselves.
    return v.empty() || std::ranges::any_of(v, [](unsigned char c) {
        return c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f;
    });
}

void append_value(std::string& out, std::string_view v) {
    if (needs_quotes(v)) out += debug_quote(v);
    else out += v;
}

Output chosen_output = Output::standard_output;

spdlog::logger& get_logger() {
    // chosen_output is read here and only once, so a later init can change the filter but not the
    // sink. A line written before init settles it too.
    std::call_once(logger_once, [] {
        spdlog::sink_ptr sink;
        if (chosen_output == Output::standard_error) sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        else sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        logger = std::make_shared<spdlog::logger>("wyvel", sink);
        // The level and target are already part of %v, so the pattern adds just the time. The
        // literal Z is true because the time is taken as UTC.
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
    });
    return *logger;
}

} // namespace

void init(std::string_view fallback, Output output) {
    chosen_output = output;
    const char* env = std::getenv("WYVEL_LOG");
    // If the fallback can't be parsed either, the filter in force stays, which at start is info
    // for every target.
    if (!env || !set_filter(env)) set_filter(fallback);
    get_logger();
}

bool set_filter(std::string_view text) {
    auto parsed = parse_filter(text);
    if (!parsed) return false;
    std::unique_lock lock(filter_mutex);
    current_filter = std::move(*parsed);
    return true;
}

bool enabled(Level level, std::string_view target) {
    if (level == Level::off) return false;
    std::shared_lock lock(filter_mutex);
    for (const auto& d : current_filter.directives) {
        // Levels rise from trace to off, so a warn directive lets warn and error through, and an
        // off directive lets nothing through.
        if (target_matches(d.target, target)) return level >= d.level;
    }
    return false;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields) {
    std::string line;
    line.reserve(64 + message.size());
    line += level_text(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        append_value(line, f.value);
    }
    return line;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    if (!enabled(level, target)) return;
    // spdlog gets the same level for every line: the filter has already decided, and the real
    // level stands in the text.
    get_logger().log(spdlog::level::info, format_line(level, target, message, fields));
}

} // namespace wyvel::log
