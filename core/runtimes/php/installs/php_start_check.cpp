#include "core/runtimes/php/installs/php_start_check.hpp"

#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/running/command.hpp"

#include <fmt/format.h>

namespace wyvel::runtimes::php {
namespace {

constexpr std::string_view complaint = "is not compatible with this PHP build linked with ";
constexpr std::string_view loader_failure = "error while loading shared libraries";
constexpr std::size_t max_output = 64 * 1024;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <class F>
void for_each_line(std::string_view text, F f) {
    while (true) {
        const auto end = text.find('\n');
        if (f(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// "PHP 8.2.36 (cli) ...": the line every build prints for -v.
bool prints_version(std::string_view output) {
    bool found = false;
    for_each_line(output, [&](std::string_view line) {
        found = line.size() > 4 && line.starts_with("PHP ") && line[4] >= '0' && line[4] <= '9';
        return found;
    });
    return found;
}

std::string first_line_with(std::string_view output, std::string_view part) {
    std::string found;
    for_each_line(output, [&](std::string_view line) {
        if (line.find(part) == std::string_view::npos) return false;
        found = std::string(line);
        return true;
    });
    return found;
}

downloads::InstallResult<void> cannot_start(std::string_view minor, std::string_view cause) {
    return downloads::unavailable(fmt::format("PHP {} can't start on this computer ({}), so it wasn't installed.",
                                              minor, cause));
}

} // namespace

std::optional<std::string> vcruntime_check(std::optional<std::string_view> label, std::string_view output) {
    std::optional<std::string> needed;
    for_each_line(output, [&](std::string_view line) {
        const auto at = line.find(complaint);
        if (at == std::string_view::npos || lower_ascii(line).find("vcruntime140") == std::string::npos) return false;
        auto rest = line.substr(at + complaint.size());
        std::size_t n = 0;
        while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
        std::string version(rest.substr(0, n));
        while (!version.empty() && version.back() == '.') version.pop_back();
        needed = std::move(version);
        return true;
    });
    if (!needed) return std::nullopt;
    const auto subject = label ? fmt::format("PHP {}", *label) : std::string("This PHP");
    const auto part = needed->empty() ? std::string() : fmt::format(" ({} or later)", *needed);
    return fmt::format("{} needs a newer Microsoft Visual C++ Redistributable{}. Install the latest from Microsoft, "
                       "then try again.",
                       subject, part);
}

asio::awaitable<downloads::InstallResult<void>> check_php_starts(std::filesystem::path php, std::string minor,
                                                                 std::chrono::milliseconds limit) {
    auto work = [php, limit] {
        platform::SpawnRequest request;
        request.program = php.string();
        request.args = {"-n", "-v"};
        return running::run_command_with_timeout(std::move(request), limit, max_output);
    };
    auto ran = co_await run_blocking(std::move(work));
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            co_return cannot_start(minor, fmt::format("it didn't answer within {} seconds", running::seconds_text(limit)));
        co_return cannot_start(minor, ran.error().message());
    }
    const std::string output = utf8_lossy(ran->stdout_bytes) + "\n" + utf8_lossy(ran->stderr_bytes);
    if (auto sentence = vcruntime_check(minor, output)) co_return downloads::unavailable(std::move(*sentence));
    if (auto line = first_line_with(output, loader_failure); !line.empty()) co_return cannot_start(minor, line);
    if (!prints_version(output)) {
        co_return cannot_start(minor, fmt::format("`php -v` ended with status {} and printed no version",
                                                  ran->status));
    }
    co_return downloads::InstallResult<void>{};
}

} // namespace wyvel::runtimes::php
