#include "core/agent_tools/tool_args.hpp"

#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::agent_tools {
namespace {

bool ascii_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Lower-case letters and digits with single dashes between, 1 to 63 long.
bool is_label(std::string_view text) {
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') {
            if (text[i + 1] == '-') return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

} // namespace

const json& arg(const json& args, std::string_view name) {
    static const json null_value;
    if (!args.is_object()) return null_value;
    auto it = args.find(name);
    return it == args.end() ? null_value : *it;
}

json member_or_null(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? json(nullptr) : *it;
}

std::string text_of(const json& value, std::string_view name) {
    json member = member_or_null(value, name);
    return member.is_string() ? member.get<std::string>() : std::string();
}

std::string text_arg(const json& args, std::string_view name) {
    const json& value = arg(args, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::uint64_t> whole_number(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

std::string quoted_form(std::string_view text) { return quote_visibly(text); }

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Invalid UTF-8 from outside is written as U+FFFD, so writing an answer can't fail.
std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string percent_encode(std::string_view text, bool keep_at) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (keep_at && c == '@')) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string fill_path_template(std::string_view path_template, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    while (true) {
        auto slot = path_template.find("{}");
        if (slot == std::string_view::npos) break;
        out.append(path_template.substr(0, slot));
        if (next < values.size()) out += values[next++];
        path_template.remove_prefix(slot + 2);
    }
    return out.append(path_template);
}

std::string build_query_string(std::string_view lead, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (value.empty()) continue;
        out += out.empty() ? std::string(lead) : std::string("&");
        out += percent_encode(name) + "=" + percent_encode(value);
    }
    return out;
}

std::string strip_test_suffix(std::string_view text) {
    while (text.ends_with(".test")) text.remove_suffix(5);
    return std::string(text);
}

json string_schema() { return {{"type", "string"}, {"description", "Site name without .test, e.g. \"shop\""}}; }

ArgResult<std::string> site_name_arg(std::string_view value) {
    if (value.empty()) return std::unexpected("Give a site from list_sites, like shop.");
    if (!is_label(value))
        return std::unexpected(fmt::format("{} isn't a site name. Use a site from list_sites, like shop.", quoted_form(value)));
    return percent_encode(value);
}

ArgResult<std::string> workspace_name_arg(std::string_view value) {
    if (value.empty()) return std::unexpected("Give a branch workspace from list_workspaces, like fix-login-shop.");
    if (!is_label(value)) {
        return std::unexpected(fmt::format(
            "{} isn't a branch workspace's name. Use one from list_workspaces, like fix-login-shop.", quoted_form(value)));
    }
    return percent_encode(value);
}

ArgResult<std::string> checked_name_arg(std::string_view value, std::string_view what, std::string_view tool) {
    if (value.empty() || value.size() > 64 || !std::ranges::all_of(value, ascii_name_char))
        return std::unexpected(fmt::format("{} isn't a {}. Use one that {} shows.", quoted_form(value), what, tool));
    return percent_encode(value);
}

ArgResult<std::string> site_arg(const json& args) {
    std::string site = strip_test_suffix(trim_unicode_space(text_arg(args, "site")));
    if (site.empty() || site == "@general") return std::string("@general");
    return site_name_arg(site);
}

ArgResult<std::string> changes_tool_site(const json& args) { return site_name_arg(site_arg_plain(args)); }

std::string site_arg_plain(const json& args) { return strip_test_suffix(text_arg(args, "site")); }

std::string trimmed_site_arg(const json& args) { return strip_test_suffix(trim_unicode_space(text_arg(args, "site"))); }

ArgResult<std::string> service_id_arg(const json& args) {
    return checked_name_arg(strip_test_suffix(text_arg(args, "id")), "service id", "list_services");
}

std::uint64_t limit_arg(const json& args, std::uint64_t fallback) {
    return whole_number(arg(args, "limit")).value_or(fallback);
}

ArgResult<std::vector<std::string>> string_list_arg(const json& list, std::string_view refusal) {
    if (!list.is_array()) return std::unexpected(std::string(refusal));
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) return std::unexpected(std::string(refusal));
        out.push_back(item.get<std::string>());
    }
    return out;
}

ArgResult<bool> bool_arg(const json& args, std::string_view name) {
    const json& value = arg(args, name);
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(fmt::format("{} must be true or false, not {}.", name, compact(value)));
}

ArgResult<std::string> trimmed_text_arg(const json& args, std::string_view name) {
    const json& value = arg(args, name);
    if (value.is_null()) return std::string();
    if (value.is_string()) return std::string(trim_unicode_space(value.get<std::string>()));
    return std::unexpected(fmt::format("{} must be text, not {}.", name, compact(value)));
}

ArgResult<std::uint64_t> positive_id_arg(const json& args, std::string_view tool) {
    const json& value = arg(args, "id");
    if (auto n = whole_number(value); n && *n >= 1) return *n;
    return std::unexpected(
        fmt::format("id must be a positive whole number, like the ids {} shows, not {}.", tool, compact(value)));
}

} // namespace wyvel::agent_tools
