#pragma once
// A stored meeting as a Markdown document: front matter saying how it was made, the title, the
// finished summary with its action items, and the transcript.

#include "core/api/records/meeting_records.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::meetings {

std::string render_meeting_markdown(const api::meetings::Meeting& meeting, std::string_view version);

asio::awaitable<engine::EngineResult<std::string>> export_meeting(std::shared_ptr<engine::Engine> engine,
                                                                  std::string id);

// An absolute path whose file name has the extension md, in any case.
bool is_markdown_target(std::string_view path);

// Writes the document through a private temporary file in the same folder, fsync and rename;
// makes no folder. Other "Couldn't write {path}: {error}. Choose another folder." on failure.
engine::EngineResult<void> write_export_file(const std::string& path, const std::string& document);

} // namespace wyvel::meetings
