#include "core/runtimes/php/xdebug/breakpoints.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/breakpoint_table.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_kind.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::runtimes::php {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "php";

// The elements above a counted breakpoint, from the one under the root down.
constexpr std::array<std::string_view, 3> breakpoint_path{"component", "breakpoint-manager", "breakpoints"};

std::optional<std::string_view> attribute(const XML_Char** attributes, std::string_view name) {
    for (auto at = attributes; at && *at; at += 2)
        if (name == at[0]) return std::string_view(at[1]);
    return std::nullopt;
}

struct Walk {
    unsigned open = 0;
    unsigned matched = 0;
    std::uint32_t count = 0;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& walk = *static_cast<Walk*>(data);
    const std::string_view element(name);
    if (walk.open >= 1 && walk.open <= breakpoint_path.size() && walk.open == walk.matched + 1) {
        bool passes = element == breakpoint_path[walk.matched];
        if (passes && walk.matched == 0) passes = attribute(attributes, "name") == "XDebuggerManager";
        if (passes) ++walk.matched;
    } else if (walk.open == breakpoint_path.size() + 1 && walk.matched == breakpoint_path.size()) {
        if (element == "line-breakpoint" && attribute(attributes, "enabled") == "true") {
            const auto type = attribute(attributes, "type");
            if (type && is_php_breakpoint_type(*type)) ++walk.count;
        }
    }
    ++walk.open;
}

void on_end(void* data, const XML_Char*) {
    auto& walk = *static_cast<Walk*>(data);
    --walk.open;
    if (walk.matched > 0 && walk.open == walk.matched) --walk.matched;
}

enum class Outcome { none, zero, counted, unchanged, unparsed, error };

std::string error_text(int code) { return std::strerror(code); }

engine::BreakpointStamp stamp_of(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_size)};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool missing(int code) { return code == ENOENT || code == ENOTDIR; }

struct Read {
    Outcome outcome = Outcome::none;
    std::optional<engine::BreakpointStamp> stamp;
    std::uint32_t count = 0;
};

Read just(Outcome outcome) {
    Read read;
    read.outcome = outcome;
    return read;
}

Read read_workspace(const fs::path& folder, const std::optional<engine::BreakpointStamp>& last) {
    const auto idea = folder / ".idea";
    struct stat st {};
    if (::lstat(idea.c_str(), &st) != 0) {
        const int code = errno;
        if (missing(code)) return {};
        log::debug(target, "can't check PhpStorm's folder", {{"path", idea.string()}, {"error", error_text(code)}});
        return just(Outcome::error);
    }
    // A link to another folder isn't followed.
    if (!S_ISDIR(st.st_mode)) return {};
    const auto file = idea / "workspace.xml";
    if (::lstat(file.c_str(), &st) != 0) {
        const int code = errno;
        if (missing(code)) return {};
        log::debug(target, "can't check PhpStorm's breakpoints", {{"path", file.string()}, {"error", error_text(code)}});
        return just(Outcome::error);
    }
    if (!S_ISREG(st.st_mode)) return {};
    auto read = just(Outcome::zero);
    read.stamp = stamp_of(st);
    if (last && *last == *read.stamp) return just(Outcome::unchanged);
    if (read.stamp->size > max_workspace_bytes) {
        log::debug(target, "PhpStorm's workspace file is too big to read", {{"path", file.string()}, {"bytes", read.stamp->size}});
        return read;
    }
    auto failed = [&](int code) -> Read {
        if (missing(code)) return {};
        log::debug(target, "can't read PhpStorm's breakpoints", {{"path", file.string()}, {"error", error_text(code)}});
        return just(Outcome::error);
    };
    Fd first(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (first.get() < 0) {
        const int code = errno;
        if (missing(code)) return {};
        // Not a regular file any more (a link put in its place): nothing to count.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return read;
        return failed(code);
    }
    struct stat opened {};
    if (::fstat(first.get(), &opened) != 0) return failed(errno);
    if (!S_ISREG(opened.st_mode)) return read;
    read.stamp = stamp_of(opened);
    if (::lstat(idea.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return read;
    {
        Fd second(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (second.get() < 0) return failed(errno);
        struct stat again {};
        if (::fstat(second.get(), &again) != 0) return failed(errno);
        if (again.st_dev != opened.st_dev || again.st_ino != opened.st_ino) {
            log::debug(target, "can't read PhpStorm's breakpoints",
                       {{"path", file.string()}, {"error", "it was replaced while being opened, so read it again"}});
            return just(Outcome::error);
        }
    }
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    while (text.size() <= max_workspace_bytes) {
        const auto want = std::min<std::size_t>(buffer.size(), max_workspace_bytes + 1 - text.size());
        const auto got = ::read(first.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (got == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (text.size() > max_workspace_bytes) return read;
    const auto count = count_enabled_php_breakpoints(text);
    if (!count) {
        log::debug(target, "PhpStorm's workspace file doesn't parse yet", {{"path", file.string()}});
        read.outcome = Outcome::unparsed;
        return read;
    }
    read.outcome = Outcome::counted;
    read.count = *count;
    return read;
}

bool takes_part(engine::Engine& engine, const sites::Site& site, const fs::path& folder) {
    if (site.folder != folder || !sites::served_by_php(site.kind) || site.settings->no_ide_breakpoints) return false;
    return xdebug_enabled_for(*php_of(engine), php_version_for_site(engine, site).version);
}

} // namespace

bool is_php_breakpoint_type(std::string_view type) { return type == "php" || type == "php-line-method"; }

std::optional<std::uint32_t> count_enabled_php_breakpoints(std::string_view text) {
    if (!is_utf8(text)) return std::nullopt;
    // The text is taken as UTF-8 whatever its declaration says; nothing outside it is loaded.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::nullopt;
    Walk walk;
    XML_SetUserData(parser, &walk);
    XML_SetElementHandler(parser, on_start, on_end);
    bool parsed = true;
    // Expat takes an int length; the text is far below that limit.
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t at = 0; parsed && at < text.size(); at += piece) {
        const auto part = text.substr(at, piece);
        parsed = XML_Parse(parser, part.data(), static_cast<int>(part.size()), XML_FALSE) == XML_STATUS_OK;
    }
    if (parsed) parsed = XML_Parse(parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) return std::nullopt;
    return walk.count;
}

std::uint32_t check_ide_breakpoints(engine::BreakpointTable& table, const fs::path& folder) {
    std::optional<engine::BreakpointStamp> last;
    {
        std::lock_guard hold(table.lock);
        if (auto found = table.entries.find(folder); found != table.entries.end()) last = found->second.stamp;
    }
    const auto read = read_workspace(folder, last);
    std::lock_guard hold(table.lock);
    auto& entry = table.entries[folder];
    entry.read_at = engine::BreakpointClock::now();
    switch (read.outcome) {
    case Outcome::none:
        entry.stamp.reset();
        entry.count = 0;
        break;
    case Outcome::zero:
        entry.stamp = read.stamp;
        entry.count = 0;
        break;
    case Outcome::counted:
        entry.stamp = read.stamp;
        entry.count = read.count;
        break;
    case Outcome::unchanged: break;
    case Outcome::unparsed: entry.stamp = read.stamp; break;
    case Outcome::error: entry.stamp.reset(); break;
    }
    return entry.count;
}

bool refresh_ide_breakpoints(engine::Engine& engine) {
    if (!php_of(engine) || !sites_of(engine)) return false;
    const auto sites = sites::sites_snapshot(engine);
    auto& table = *breakpoints_of(engine);
    bool changed = false;
    for (const auto& folder : engine::folders_to_recheck(table)) {
        for (const auto& site : *sites) {
            if (!takes_part(engine, site, folder)) continue;
            const auto known = engine::cached_ide_breakpoints(table, folder);
            const auto now = check_ide_breakpoints(table, folder);
            if (!known || *known != now) changed = true;
            break;
        }
    }
    return changed;
}

asio::awaitable<void> breakpoint_watch_task(std::weak_ptr<engine::Engine> weak, std::chrono::milliseconds period) {
    while (true) {
        co_await sleep_for(period);
        auto engine = weak.lock();
        if (!engine) co_return;
        auto pass = [engine] { return refresh_ide_breakpoints(*engine); };
        const auto changed = co_await run_blocking(std::move(pass));
        // A failed pass costs one period; the next one tries again.
        if (changed && *changed) engine::emit_state_changed(*engine);
    }
}

bool site_wants_debugging(const engine::Engine& engine, const sites::Site& site) {
    if (!php_of(engine) || !sites::served_by_php(site.kind) || site.settings->no_ide_breakpoints) return false;
    if (!xdebug_enabled_for_any(*php_of(engine))) return false;
    const auto line = php_version_for_site(engine, site).version;
    if (!xdebug_active_for(*php_of(engine), line)) return false;
    const auto count = engine::ide_breakpoints_for_site(*breakpoints_of(engine), site.folder);
    return count && *count > 0;
}

} // namespace wyvel::runtimes::php
