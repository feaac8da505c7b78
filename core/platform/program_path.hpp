#pragma once
// Where a program is found the way a shell finds it: the first executable file of that name in the
// folders of a PATH value.

#include <filesystem>
#include <optional>
#include <string_view>

namespace wyvel::platform {

std::optional<std::filesystem::path> program_on_path(std::string_view name, std::string_view path_value);

} // namespace wyvel::platform
