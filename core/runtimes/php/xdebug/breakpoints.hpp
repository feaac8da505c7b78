#pragma once
// The IDE breakpoints of PHP sites: PhpStorm keeps a project's breakpoints in
// .idea/workspace.xml. A folder's enabled PHP line breakpoints are counted into the engine's
// breakpoint table, re-read once a second while someone asked about the folder lately.

#include "core/base/runtime.hpp"
#include "core/engine/breakpoint_table.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::sites {
struct Site;
}

namespace wyvel::runtimes::php {

// A larger workspace file isn't read.
inline constexpr std::uint64_t max_workspace_bytes = 8 * 1024 * 1024;

// The enabled `line-breakpoint`s of type "php" or "php-line-method" under
// <root>/component[name=XDebuggerManager]/breakpoint-manager/breakpoints; none when the text isn't
// well-formed UTF-8 XML.
std::optional<std::uint32_t> count_enabled_php_breakpoints(std::string_view text);
bool is_php_breakpoint_type(std::string_view type);

// Reads the folder's workspace file again unless its time and size are the ones last read, and
// keeps the finding in the folder's entry; returns the folder's count. A file that doesn't parse
// (the IDE is writing it) keeps the last good count. Blocks.
std::uint32_t check_ide_breakpoints(engine::BreakpointTable& table, const std::filesystem::path& folder);

// One pass over the folders asked about lately, each through the first site of that folder that
// is served by PHP, has IDE breakpoints on and Xdebug on for its line. True when a count changed
// or was found for the first time. Blocks.
bool refresh_ide_breakpoints(engine::Engine& engine);

// A pass every `period` while the engine lives, and a state event after a change.
asio::awaitable<void> breakpoint_watch_task(std::weak_ptr<engine::Engine> engine,
                                            std::chrono::milliseconds period = std::chrono::seconds(1));

// Whether a request to the site should start a debugging session: a PHP site that keeps IDE
// breakpoints on, with Xdebug on for its line and at least one breakpoint set in its folder.
bool site_wants_debugging(const engine::Engine& engine, const sites::Site& site);

} // namespace wyvel::runtimes::php
