#pragma once
// The install links of coding assistants that register Quenlo's MCP server through a link the
// assistant itself opens and asks its user to confirm.

#include <expected>
#include <string>
#include <string_view>

namespace wyvel::app {

// The link for `id` with `cli` as the server command (an absolute path), or the sentence saying
// why there is none.
std::expected<std::string, std::string> assistant_install_link(std::string_view id, const std::string& cli);

} // namespace wyvel::app
