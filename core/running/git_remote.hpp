#pragma once
// Reading a repository's remotes before a folder is trusted.

#include <optional>
#include <string_view>

namespace wyvel::running {

// "origin" from "remote.origin.url" (sections and "url" compared without ASCII case); nothing
// for any other key.
std::optional<std::string_view> remote_name_of_url_key(std::string_view key);

// Whether a remote's address reaches another computer (ssh, git, http(s), scp form) rather than
// a local path or a remote helper.
bool is_network_git_remote(std::string_view address);

} // namespace wyvel::running
