#include "core/terminals/terminal_registry.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/pty.hpp"
#include "core/terminals/terminal_process.hpp"
#include "core/terminals/terminal_saving.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace wyvel::terminals {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t max_title_chars = 60;
// A bell this soon after a keystroke is the shell answering it (a failed completion), not a call.
constexpr auto bell_after_input = std::chrono::milliseconds(500);

TerminalError not_found(const std::string& id) { return {TerminalError::Kind::not_found, id}; }
TerminalError invalid(std::string text) { return {TerminalError::Kind::invalid, std::move(text)}; }

std::optional<TerminalError> size_problem(std::uint16_t cols, std::uint16_t rows) {
    if (cols >= 1 && cols <= max_cols && rows >= 1 && rows <= max_rows) return std::nullopt;
    return invalid(fmt::format("A terminal needs 1 to {} columns and 1 to {} rows, not {} by {}.", max_cols, max_rows,
                               cols, rows));
}

// Under the registry's lock: the refusal when another running shell would pass the cap; `own`,
// when given, is the terminal whose shell is replaced and so isn't counted.
std::optional<TerminalError> no_room_for_a_shell(const TerminalRegistry& registry, const TerminalEntry* own) {
    const auto live = std::ranges::count_if(registry.entries, [own](const auto& e) {
        return e.second.shell != nullptr && &e.second != own;
    });
    if (static_cast<std::size_t>(live) + registry.opening < max_live_terminals) return std::nullopt;
    return invalid(fmt::format("{} terminals are already running. Close one you don't need, then open this one.",
                               max_live_terminals));
}

void announce_all(TerminalRegistry& registry, std::vector<Notice>& notices) {
    if (!registry.announce) return;
    for (auto& n : notices) registry.announce(std::move(n));
}

void announce_one(TerminalRegistry& registry, Notice notice) {
    if (registry.announce) registry.announce(std::move(notice));
}

api::TerminalOutputEvent output_notice(const std::string& id, std::string_view bytes, std::uint64_t seq) {
    return {id, seq, base64_encode(bytes)};
}

std::string default_title(TerminalRegistry& registry, const std::string& site, const std::string& program) {
    std::string name = shell_name(program);
    if (name.empty()) name = "shell";
    auto taken = [&](const std::string& title) {
        return std::any_of(registry.entries.begin(), registry.entries.end(), [&](const auto& e) {
            return e.second.info.site == site && e.second.info.title == title;
        });
    };
    if (!taken(name)) return name;
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = fmt::format("{} {}", name, n);
        if (!taken(candidate)) return candidate;
    }
}

void remove_output_file(const TerminalRegistry& registry, const std::string& id) {
    std::error_code ec;
    if (auto file = output_file(registry, id)) fs::remove(*file, ec);
}

} // namespace

std::optional<fs::path> output_file(const TerminalRegistry& registry, std::string_view id) {
    if (id.empty() || id.size() > 64) return std::nullopt;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '+' || c == '_';
        if (!plain) return std::nullopt;
    }
    return registry.folder / (std::string(id) + ".out");
}

std::string shell_name(std::string_view program) {
    auto slash = program.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (name.size() >= 4 && name.ends_with(".exe")) name.remove_suffix(4);
    while (name.starts_with('-')) name.remove_prefix(1);
    return std::string(name);
}

std::vector<TerminalInfo> list_terminals(TerminalRegistry& registry, const std::optional<std::string>& site) {
    std::vector<TerminalInfo> out;
    {
        std::lock_guard lock(registry.lock);
        for (const auto& [id, entry] : registry.entries) {
            if (!site || entry.info.site == *site) out.push_back(entry.info);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TerminalInfo& a, const TerminalInfo& b) { return terminal_order(a.id) < terminal_order(b.id); });
    return out;
}

TerminalResult<TerminalInfo> get_terminal(TerminalRegistry& registry, const std::string& id) {
    std::lock_guard lock(registry.lock);
    auto it = registry.entries.find(id);
    if (it == registry.entries.end()) return std::unexpected(not_found(id));
    return it->second.info;
}

TerminalResult<TerminalInfo> open_terminal(const std::shared_ptr<TerminalRegistry>& registry, const std::string& site,
                                           const SpawnOptions& options, std::uint16_t cols, std::uint16_t rows,
                                           const std::optional<std::string>& title) {
    if (auto problem = size_problem(cols, rows)) return std::unexpected(*problem);
    const std::string id = fmt::format("t-{}", registry->next_id.fetch_add(1));
    TerminalInfo info;
    info.id = id;
    info.site = site;
    info.cwd = utf8_lossy(options.cwd);
    info.running = true;
    info.started_ms = static_cast<std::uint64_t>(now_ms());
    info.cols = cols;
    info.rows = rows;
    const std::string given = title ? std::string(trim_unicode_space(*title)) : std::string();

    {
        std::lock_guard lock(registry->lock);
        if (auto full = no_room_for_a_shell(*registry, nullptr)) return std::unexpected(*full);
        ++registry->opening;
    }
    auto shell = spawn_shell(options, cols, rows);
    if (!shell) {
        std::lock_guard lock(registry->lock);
        --registry->opening;
        return std::unexpected(TerminalError{TerminalError::Kind::spawn, shell.error()});
    }

    std::vector<std::shared_ptr<ShellProcess>> unused;
    std::vector<std::string> pruned;
    {
        std::lock_guard lock(registry->lock);
        --registry->opening;
        info.title = given.empty() ? default_title(*registry, site, options.program) : given;
        TerminalEntry entry;
        entry.info = info;
        entry.shell = *shell;
        auto [it, added] = registry->entries.insert_or_assign(id, std::move(entry));
        (void)it;
        (void)added;
        if (registry->entries.size() > max_terminals) {
            std::vector<const TerminalEntry*> ended;
            for (const auto& [key, e] : registry->entries) {
                if (!e.shell) ended.push_back(&e);
            }
            std::stable_sort(ended.begin(), ended.end(), [](const TerminalEntry* a, const TerminalEntry* b) {
                return terminal_order(a->info.id) < terminal_order(b->info.id);
            });
            const std::size_t drop = std::min(ended.size(), registry->entries.size() - max_terminals);
            for (std::size_t i = 0; i < drop; ++i) pruned.push_back(ended[i]->info.id);
            for (const auto& gone : pruned) registry->entries.erase(gone);
        }
    }
    start_shell_threads(registry, id, 0, *shell);
    announce_one(*registry, info);
    for (const auto& gone : pruned) {
        remove_output_file(*registry, gone);
        announce_one(*registry, api::TerminalClosedEvent{gone});
    }
    save_terminals(*registry);
    return info;
}

TerminalResult<void> write_terminal_input(TerminalRegistry& registry, const std::string& id, std::string_view bytes) {
    std::shared_ptr<ShellProcess> shell;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) return std::unexpected(not_found(id));
        if (!it->second.shell)
            return std::unexpected(invalid(fmt::format("{} has ended. Restart it to type in it again.", it->second.info.title)));
        it->second.last_input = Clock::now();
        shell = it->second.shell;
    }
    if (bytes.empty()) return {};
    if (auto written = write_shell_input(*shell, bytes); !written)
        return std::unexpected(TerminalError{TerminalError::Kind::io, written.error().message()});
    return {};
}

TerminalResult<std::pair<std::string, std::uint64_t>> terminal_output(TerminalRegistry& registry, const std::string& id) {
    std::lock_guard lock(registry.lock);
    auto it = registry.entries.find(id);
    if (it == registry.entries.end()) return std::unexpected(not_found(id));
    return std::pair{it->second.output, it->second.seq};
}

TerminalResult<void> close_terminal(TerminalRegistry& registry, const std::string& id) {
    std::shared_ptr<ShellProcess> shell;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) return std::unexpected(not_found(id));
        shell = std::move(it->second.shell);
        registry.entries.erase(it);
    }
    if (shell) end_shell(*shell, registry.hang_up_grace);
    remove_output_file(registry, id);
    announce_one(registry, api::TerminalClosedEvent{id});
    save_terminals(registry);
    return {};
}

TerminalResult<TerminalInfo> restart_terminal(const std::shared_ptr<TerminalRegistry>& registry, const std::string& id,
                                              const SpawnOptions& options) {
    std::shared_ptr<ShellProcess> old;
    std::uint16_t cols = 0, rows = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(registry->lock);
        auto it = registry->entries.find(id);
        if (it == registry->entries.end()) return std::unexpected(not_found(id));
        if (auto full = no_room_for_a_shell(*registry, &it->second)) return std::unexpected(*full);
        generation = ++it->second.generation;
        old = std::move(it->second.shell);
        cols = it->second.info.cols;
        rows = it->second.info.rows;
    }
    if (old) end_shell(*old, registry->hang_up_grace);
    old.reset();

    auto shell = spawn_shell(options, cols, rows);
    if (!shell) {
        std::optional<TerminalInfo> ended;
        {
            std::lock_guard lock(registry->lock);
            if (auto it = registry->entries.find(id); it != registry->entries.end()) {
                it->second.info.running = false;
                ended = it->second.info;
            }
        }
        if (ended) announce_one(*registry, *ended);
        save_terminals(*registry);
        return std::unexpected(TerminalError{TerminalError::Kind::spawn, shell.error()});
    }
    TerminalInfo info;
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(registry->lock);
        auto it = registry->entries.find(id);
        if (it == registry->entries.end() || it->second.generation != generation) {
            end_shell(**shell, std::chrono::milliseconds(0));
            return std::unexpected(not_found(id));
        }
        TerminalEntry& e = it->second;
        append_capped(e.output, restart_banner);
        seq = ++e.seq;
        e.dirty = true;
        e.scanner = {};
        e.shell = *shell;
        e.info.running = true;
        e.info.stopped_by_restart = false;
        e.info.exit_code.reset();
        e.info.activity.reset();
        e.info.started_ms = static_cast<std::uint64_t>(now_ms());
        e.info.cwd = utf8_lossy(options.cwd);
        e.looked_up_program.reset();
        info = e.info;
    }
    announce_one(*registry, output_notice(id, restart_banner, seq));
    announce_one(*registry, info);
    start_shell_threads(registry, id, generation, *shell);
    save_terminals(*registry);
    return info;
}

TerminalResult<TerminalInfo> mark_terminal_seen(TerminalRegistry& registry, const std::string& id) {
    TerminalInfo info;
    bool had = false;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) return std::unexpected(not_found(id));
        had = it->second.info.attention;
        it->second.info.attention = false;
        info = it->second.info;
    }
    if (had) announce_one(registry, info);
    return info;
}

TerminalResult<TerminalInfo> rename_terminal(TerminalRegistry& registry, const std::string& id, std::string_view title) {
    const std::string_view trimmed = trim_unicode_space(title);
    if (trimmed.empty()) return std::unexpected(invalid("A terminal needs a name"));
    TerminalInfo info;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) return std::unexpected(not_found(id));
        it->second.info.title = first_scalars(trimmed, max_title_chars);
        info = it->second.info;
    }
    announce_one(registry, info);
    save_terminals(registry);
    return info;
}

TerminalResult<TerminalInfo> resize_terminal(TerminalRegistry& registry, const std::string& id, std::uint16_t cols,
                                             std::uint16_t rows) {
    if (auto problem = size_problem(cols, rows)) return std::unexpected(*problem);
    TerminalInfo info;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end()) return std::unexpected(not_found(id));
        if (it->second.shell) {
            if (auto resized = platform::resize_pty(it->second.shell->master.get(), cols, rows); !resized)
                return std::unexpected(invalid(resized.error().message()));
        }
        it->second.info.cols = cols;
        it->second.info.rows = rows;
        info = it->second.info;
    }
    announce_one(registry, info);
    return info;
}

void on_terminal_output(TerminalRegistry& registry, const std::string& id, std::uint64_t generation,
                        std::string_view bytes) {
    std::vector<Notice> notices;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end() || it->second.generation != generation) return;
        TerminalEntry& e = it->second;
        const Attention asked = scan_output(e.scanner, bytes);
        append_capped(e.output, bytes);
        e.dirty = true;
        notices.emplace_back(output_notice(id, bytes, ++e.seq));
        if (asked && !e.info.attention) {
            const bool bell = asked->empty();
            const bool just_typed = e.last_input && Clock::now() - *e.last_input < bell_after_input;
            if (!bell || !just_typed) {
                e.info.attention = true;
                notices.emplace_back(e.info);
                notices.emplace_back(AttentionNotice{e.info, *asked});
            }
        }
    }
    announce_all(registry, notices);
}

void on_terminal_exit(TerminalRegistry& registry, const std::string& id, std::uint64_t generation,
                      std::optional<std::uint32_t> code) {
    if (registry.stopping) return;
    TerminalInfo info;
    {
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(id);
        if (it == registry.entries.end() || it->second.generation != generation || !it->second.info.running) return;
        TerminalEntry& e = it->second;
        e.shell.reset();
        e.info.running = false;
        e.info.exit_code = code;
        e.info.activity.reset();
        info = e.info;
    }
    announce_one(registry, info);
    save_terminals(registry);
}

void refresh_activity(TerminalRegistry& registry) {
    struct Target {
        std::string id;
        platform::Pid shell_pid;
        std::optional<platform::Pid> foreground;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(registry.lock);
        for (const auto& [id, e] : registry.entries) {
            if (e.shell) targets.push_back({id, e.shell->pid, platform::foreground_group(e.shell->master.get())});
        }
    }
    std::vector<Notice> notices;
    for (const auto& t : targets) {
        // The shell itself at its prompt is no activity.
        std::optional<std::string> program;
        if (t.foreground && *t.foreground != t.shell_pid) program = platform::process_name(*t.foreground);
        std::lock_guard lock(registry.lock);
        auto it = registry.entries.find(t.id);
        if (it == registry.entries.end() || !it->second.shell || it->second.shell->pid != t.shell_pid) continue;
        it->second.looked_up_program = program;
        if (it->second.info.activity != program) {
            it->second.info.activity = program;
            notices.emplace_back(it->second.info);
        }
    }
    announce_all(registry, notices);
}

void move_site_terminals(TerminalRegistry& registry, const std::string& from, const std::string& to) {
    std::vector<Notice> notices;
    {
        std::lock_guard lock(registry.lock);
        for (auto& [id, e] : registry.entries) {
            if (e.info.site != from) continue;
            e.info.site = to;
            notices.emplace_back(e.info);
        }
    }
    if (notices.empty()) return;
    announce_all(registry, notices);
    save_terminals(registry);
}

void close_site_terminals(TerminalRegistry& registry, const std::string& site) {
    for (const auto& info : list_terminals(registry, site)) (void)close_terminal(registry, info.id);
}

void hang_up_all(TerminalRegistry& registry) {
    registry.stopping = true;
    std::vector<std::shared_ptr<ShellProcess>> shells;
    {
        std::lock_guard lock(registry.lock);
        for (auto& [id, e] : registry.entries) {
            if (e.shell) shells.push_back(e.shell);
        }
    }
    end_shells(shells, registry.hang_up_grace);
}

} // namespace wyvel::terminals
