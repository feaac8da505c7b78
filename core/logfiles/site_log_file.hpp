#pragma once
// A `file:` log source of a site turned into lines, with the sentences the user sees.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/logfiles/log_files.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::logfiles {

// The tail without a cursor, what was written since with one (retried once after a failed read).
asio::awaitable<engine::EngineResult<LogFilePage>> site_log_file(std::shared_ptr<engine::Engine> engine,
                                                                 std::string source, std::optional<Cursor> cursor,
                                                                 std::size_t limit);

} // namespace wyvel::logfiles
