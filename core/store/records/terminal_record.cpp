#include "core/store/records/terminal_record.hpp"

#include "core/codec/json_codec.hpp"
#include "core/store/records/file_text.hpp"

#include <system_error>

namespace wyvel::store {

Result<std::vector<TerminalInfo>> parse_terminals(std::string_view text) {
    return codec::read_json<std::vector<TerminalInfo>>(text);
}

nlohmann::ordered_json encode_terminal(const TerminalInfo& terminal) {
    return codec::encode_json(terminal);
}

Result<std::vector<TerminalInfo>> read_terminals_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::vector<TerminalInfo>{};
    auto text = read_file_text(path);
    auto terminals = text ? parse_terminals(*text) : Result<std::vector<TerminalInfo>>(std::unexpected(text.error()));
    if (terminals) return terminals;
    if (auto s = set_aside_unreadable(path, terminals.error().message()); !s)
        return fail(Error("couldn't read the terminals index " + path.string()).caused_by(terminals.error().message()));
    return std::vector<TerminalInfo>{};
}

} // namespace wyvel::store
