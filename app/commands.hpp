#pragma once
// The app commands' vocabulary: reading named arguments, and the checks every call and every
// platform request passes (the sending page's origin, the window's label, outside URLs).

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::app {

// The app's own pages; the bridge lives only there.
inline constexpr std::string_view app_origin = "quenlo://app";

// Whether a page's URI is one of the app's own (its origin exactly, not a look-alike host).
bool is_app_page(std::string_view uri);

// Whether a window with this label may use the platform operations (the seven label patterns,
// "panel-*" being any panel).
bool window_allowed(std::string_view label);
// A glob over the whole label; `*` matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// Links the app hands to the system's opener: http, https, mailto and tel only.
bool external_url_allowed(std::string_view url);

// Argument readers: the failure names the command and the argument.
using ArgError = std::string;
std::expected<std::string, ArgError> text_arg(const nlohmann::json& args, std::string_view command, std::string_view name);
std::expected<std::optional<std::string>, ArgError> optional_text_arg(const nlohmann::json& args, std::string_view command,
                                                                      std::string_view name);
std::expected<bool, ArgError> bool_arg(const nlohmann::json& args, std::string_view command, std::string_view name);
std::expected<double, ArgError> number_arg(const nlohmann::json& args, std::string_view command, std::string_view name);

} // namespace wyvel::app
