#pragma once
// Where a program is found the way a shell finds it: the first executable file of that name in the
// folders of a PATH value.

#include <filesystem>
#include <optional>
#include <string_view>

namespace wyvel::platform {

std::optional<std::filesystem::path> program_on_path(std::string_view name, std::string_view path_value);

// The lookup the site tools use (git, gh): programs have no suffix here, so the bare name.
inline std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view path_list) {
    return program_on_path(name, path_list);
}

} // namespace wyvel::platform
