#pragma once
// The terminals index: the file that keeps every terminal's details between runs.

#include "core/api/records/terminal_records.hpp"
#include "core/base/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::store {

using api::TerminalInfo;

// Reads the terminals index: one JSON array of records. The first bad record fails the whole
// file.
Result<std::vector<TerminalInfo>> parse_terminals(std::string_view text);

nlohmann::ordered_json encode_terminal(const TerminalInfo& terminal);

// The index for when the database can't be opened: missing reads as no terminals. A file that
// can't be read or parsed is moved aside first, so that the next save can't put an empty list
// over it; an error only when that move failed (then the index must not be written).
Result<std::vector<TerminalInfo>> read_terminals_file(const std::filesystem::path& path);

} // namespace wyvel::store
