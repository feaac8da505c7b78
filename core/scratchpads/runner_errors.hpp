#pragma once
// What a runner's standard error says went wrong when it wrote no error event: a Go compile
// error or panic, a syntax error that stopped Node before its support module ran, a crash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::scratchpads {

struct RunnerError {
    std::string class_;
    std::string message;
    std::optional<std::uint32_t> code_line;
    bool operator==(const RunnerError&) const = default;
};

// `go_source` is the generated main.go of a Go run.
std::optional<RunnerError> parse_runner_output(std::string_view stderr_text,
                                               const std::optional<std::filesystem::path>& go_source);

} // namespace wyvel::scratchpads
