#include "app/commands.hpp"

#include <fmt/format.h>

#include <array>

namespace wyvel::app {

bool is_app_page(std::string_view uri) {
    if (!uri.starts_with(app_origin)) return false;
    uri.remove_prefix(app_origin.size());
    return uri.empty() || uri.front() == '/';
}

bool label_matches(std::string_view pattern, std::string_view label) {
    auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == label;
    auto head = pattern.substr(0, star);
    if (!label.starts_with(head)) return false;
    label.remove_prefix(head.size());
    pattern.remove_prefix(star + 1);
    for (std::size_t i = 0; i <= label.size(); ++i)
        if (label_matches(pattern, label.substr(i))) return true;
    return false;
}

bool window_allowed(std::string_view label) {
    static constexpr std::array<std::string_view, 7> patterns = {"main",    "meeting-notes", "pair-bar", "panel-*",
                                                                 "tray",    "voice-hud",     "pair-snap"};
    for (auto p : patterns)
        if (label_matches(p, label)) return true;
    return false;
}

bool external_url_allowed(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") || url.starts_with("tel:");
}

namespace {

ArgError arg_error(std::string_view command, std::string_view name, std::string_view expected) {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", name, command, expected);
}

const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(name));
    return it == args.end() ? nullptr : &*it;
}

} // namespace

std::expected<std::string, ArgError> text_arg(const nlohmann::json& args, std::string_view command, std::string_view name) {
    const auto* value = member(args, name);
    if (!value || !value->is_string()) return std::unexpected(arg_error(command, name, "a string"));
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, ArgError> optional_text_arg(const nlohmann::json& args, std::string_view command,
                                                                      std::string_view name) {
    const auto* value = member(args, name);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(arg_error(command, name, "a string or null"));
    return std::optional<std::string>(value->get<std::string>());
}

std::expected<bool, ArgError> bool_arg(const nlohmann::json& args, std::string_view command, std::string_view name) {
    const auto* value = member(args, name);
    if (!value || !value->is_boolean()) return std::unexpected(arg_error(command, name, "a boolean"));
    return value->get<bool>();
}

std::expected<double, ArgError> number_arg(const nlohmann::json& args, std::string_view command, std::string_view name) {
    const auto* value = member(args, name);
    if (!value || !value->is_number()) return std::unexpected(arg_error(command, name, "a number"));
    return value->get<double>();
}

} // namespace wyvel::app
