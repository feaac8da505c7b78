#pragma once
// Which version of a site's framework is installed, read from what the package managers leave in
// the folder; nothing is run. Blocks (reads files).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wyvel::overview {

// By the framework label detection gave (exact, case-sensitive); none for labels without a source.
std::optional<std::string> framework_version(const std::filesystem::path& folder, std::string_view framework);

// The version composer.lock (leading "v"s dropped) or package-lock.json gives the first of
// `packages` it lists.
std::optional<std::string> locked_package_version(std::string_view lock_text, std::span<const std::string_view> packages);

// The value "KEY = 12.3;" gives for `key`, when it is digits and dots.
std::optional<std::string> php_constant_value(std::string_view text, std::string_view key);

} // namespace wyvel::overview
