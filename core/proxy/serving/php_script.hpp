#pragma once
// Which PHP script answers a request of a PHP site, or which file is sent as it is.

#include "core/proxy/files/docroot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::proxy {

struct PhpScript {
    fs::path script_file;
    std::string script_name;  // decoded URL path of the script
    std::string path_info;    // what follows it
    std::optional<std::string> query;  // replaces the request's query when set
    bool found = false;                // seen to be a file just now, so no second look is needed
};
struct StaticFile {
    fs::path file;
};
using ScriptResolution = std::variant<PhpScript, StaticFile>;

// `raw_path` is the request path as received: still encoded, without the query.
ScriptResolution php_script_for_path(const fs::path& docroot, std::string_view index_script,
                                     std::string_view raw_path);
// The entry point: Magento's static and media rules, else php_script_for_path.
ScriptResolution magento_rewrite(std::string_view framework, const fs::path& docroot, std::string_view index_script,
                                 std::string_view raw_path);

} // namespace wyvel::proxy
