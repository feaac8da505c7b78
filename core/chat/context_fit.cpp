#include "core/chat/context_fit.hpp"

#include "core/base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace wyvel::chat {
namespace {

constexpr std::string_view left_out = "[result left out to fit the model]";
constexpr std::string_view cut_ending = "\n[cut to fit the model: ask for less]";
constexpr std::string_view mask = "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2";
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::uint64_t scalar_weight(char32_t c) {
    if (c >= '0' && c <= '9') return 2;
    return c < 0x80 ? 1 : 6;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool secret_header(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names = {"cookie", "set-cookie", "authorization",
                                                              "proxy-authorization", "x-api-key"};
    for (auto n : names)
        if (equals_ignoring_ascii_case(n, name)) return true;
    return false;
}

bool ends_with_headers(std::string_view name) {
    return name.size() >= 7 && ascii_lower(name).ends_with("headers");
}

void mask_headers(json& value) {
    if (value.is_array()) {
        for (auto& item : value) {
            if (item.is_object() && item.contains("name") && item["name"].is_string() &&
                secret_header(item["name"].get_ref<const std::string&>()))
                item["value"] = mask;
            else if (item.is_array() && item.size() == 2 && item[0].is_string() &&
                     secret_header(item[0].get_ref<const std::string&>()))
                item[1] = mask;
        }
    } else if (value.is_object()) {
        for (auto& [key, item] : value.items())
            if (secret_header(key)) item = mask;
    }
}

bool secret_name(std::string_view name) {
    auto lower = ascii_lower(name);
    for (auto word : {"password", "secret", "token", "key"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// A JSON member whose text is itself a secret.
bool secret_member(std::string_view name) {
    auto lower = ascii_lower(name);
    for (auto word : {"password", "secret", "token"})
        if (lower.find(word) != std::string::npos) return true;
    return lower.ends_with("_key") || lower.ends_with("apikey") || lower == "key_value";
}

bool env_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// scheme://user:password@host: the password becomes the mask.
std::string mask_url_passwords(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto scheme = text.find("://", at);
        if (scheme == std::string_view::npos) break;
        auto start = scheme + 3;
        auto end = start;
        while (end < text.size() && text[end] != '@' && text[end] != '/' && !std::isspace(static_cast<unsigned char>(text[end])) &&
               text[end] != '"')
            ++end;
        auto colon = text.find(':', start);
        if (end < text.size() && text[end] == '@' && colon != std::string_view::npos && colon < end) {
            out.append(text.substr(at, colon + 1 - at));
            out.append(mask);
            at = end;
        } else {
            out.append(text.substr(at, start - at));
            at = start;
        }
    }
    out.append(text.substr(at));
    return out;
}

void redact_walk(json& value);

void redact_object(json& object) {
    std::vector<std::string> names;
    for (const auto& [key, _] : object.items()) names.push_back(key);
    for (const auto& name : names) {
        json& member = object[name];
        if (name == "env") {
            if (member.is_array()) {
                for (auto& pair : member)
                    if (pair.is_array() && pair.size() == 2) pair[1] = mask;
            } else if (member.is_object()) {
                for (auto& [_, v] : member.items()) v = mask;
            } else if (member.is_string()) {
                member = mask_secret_text(member.get_ref<const std::string&>());
            }
        } else if (name == "html" || name == "invite" || name == "avatar" || name == "expected" || name == "inviteUrl" ||
                   name == "invite_url") {
            object.erase(name);
        } else if (name == "shareUrl" || name == "share_url" || name == "shared_at") {
            member = !member.is_null();
        } else if (ends_with_headers(name)) {
            mask_headers(member);
        } else if ((name == "share" || name == "webhook") && member.is_object()) {
            if (auto url = member.find("url"); url != member.end() && !url->is_null()) *url = true;
            redact_walk(member);
        } else if (member.is_string()) {
            // Secrets other members carry in clear: database URLs, env lines, bodies.
            if (secret_member(name) && !member.get_ref<const std::string&>().empty()) member = mask;
            else member = mask_secret_text(member.get_ref<const std::string&>());
        } else {
            redact_walk(member);
        }
    }
    if (object.contains("hasSecret"))
        if (auto url = object.find("url"); url != object.end() && url->is_string()) *url = true;
}

void redact_walk(json& value) {
    if (value.is_object()) redact_object(value);
    else if (value.is_array())
        for (auto& item : value) redact_walk(item);
    else if (value.is_string())
        value = mask_secret_text(value.get_ref<const std::string&>());
}

std::vector<std::uint32_t> decimal_numbers(std::string_view text) {
    std::vector<std::uint32_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::uint64_t n = 0;
        bool over = false;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            n = n * 10 + static_cast<std::uint64_t>(text[at] - '0');
            if (n > u32_max) over = true;
            ++at;
        }
        if (!over) out.push_back(static_cast<std::uint32_t>(n));
    }
    return out;
}

bool role_is(const json& m, std::string_view role) {
    return m.is_object() && m.contains("role") && m["role"].is_string() && m["role"].get_ref<const std::string&>() == role;
}

// The longest start of `text` with at most `budget` weight and `max_chars` characters.
std::string weighted_prefix(std::string_view text, std::uint64_t budget, std::size_t max_chars) {
    std::size_t at = 0, chars = 0;
    std::uint64_t weight = 0;
    while (at < text.size() && chars < max_chars) {
        std::size_t next = at;
        const auto c = next_scalar(text, next);
        if (weight + scalar_weight(c) > budget) break;
        weight += scalar_weight(c);
        at = next;
        ++chars;
    }
    return std::string(text.substr(0, at));
}

} // namespace

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > u32_max - b ? u32_max : a + b; }

std::uint64_t weighted_length(std::string_view text) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < text.size();) sum += scalar_weight(next_scalar(text, at));
    return sum;
}

std::uint32_t estimate_text_tokens(std::string_view text) {
    const auto tokens = (weighted_length(text) + 1) / 2;
    return tokens > u32_max ? u32_max : static_cast<std::uint32_t>(tokens);
}

std::uint32_t estimate_message_tokens(const json& message) {
    std::uint32_t tokens = 8;
    if (!message.is_object()) return tokens;
    if (auto c = message.find("content"); c != message.end() && !c->is_null())
        tokens = saturating_add(tokens, c->is_string() ? estimate_text_tokens(c->get_ref<const std::string&>())
                                                       : estimate_text_tokens(c->dump()));
    if (auto t = message.find("tool_calls"); t != message.end() && !t->is_null())
        tokens = saturating_add(tokens, estimate_text_tokens(t->dump()));
    return tokens;
}

std::uint32_t estimate_prompt_tokens(const std::vector<json>& messages, const std::vector<json>& tools) {
    std::uint32_t tokens = estimate_text_tokens(json(tools).dump());
    for (const auto& m : messages) tokens = saturating_add(tokens, estimate_message_tokens(m));
    return tokens;
}

std::optional<std::vector<json>> fit_to_model(std::vector<json> messages, const std::vector<json>& tools,
                                              std::uint32_t context, std::string_view error) {
    if (error.find("too long for the model") == std::string_view::npos) return std::nullopt;
    auto numbers = decimal_numbers(error);
    const std::uint32_t shortfall = numbers.size() >= 2 ? saturating_add(saturating_sub(numbers[0], numbers[1]), 512) : 0;

    std::optional<std::size_t> user;
    for (std::size_t i = messages.size(); i-- > 0;)
        if (role_is(messages[i], "user") && messages[i].value("content", json()) != last_tool_notice) {
            user = i;
            break;
        }
    std::optional<std::size_t> kept;
    const std::size_t lowest = user ? *user + 1 : 0;
    for (std::size_t i = messages.size(); i-- > lowest;)
        if (role_is(messages[i], "tool")) {
            kept = i;
            break;
        }

    std::uint32_t freed = 0;
    bool any = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (kept && i == *kept) continue;
        auto& m = messages[i];
        if (!role_is(m, "tool") || m.value("content", json()) == left_out) continue;
        if (any && freed >= shortfall && context >= saturating_add(estimate_prompt_tokens(messages, tools), answer_reserve))
            return messages;
        freed = saturating_add(freed, estimate_message_tokens(m));
        m["content"] = left_out;
        any = true;
    }
    if (any) return messages;

    if (!kept || !messages[*kept]["content"].is_string()) return std::nullopt;
    std::string s = messages[*kept]["content"].get<std::string>();
    if (s.size() > 36 && s.ends_with(cut_ending)) s.resize(s.size() - cut_ending.size());
    const auto chars = scalar_count(s);
    if (chars <= 200) return std::nullopt;
    messages[*kept]["content"] = "";
    const auto room = saturating_sub(context, saturating_add(estimate_prompt_tokens(messages, tools), answer_reserve));
    const std::uint64_t budget = room < 64 ? 0 : 2ull * room - 128;
    messages[*kept]["content"] = weighted_prefix(s, budget, chars / 2) + std::string(cut_ending);
    return messages;
}

ToolRoom tool_answer_room(std::string_view tool, json args, std::uint32_t context, std::uint32_t used) {
    const std::uint32_t room_tokens = saturating_sub(saturating_sub(context, used), answer_reserve);
    const std::uint64_t room_chars = room_tokens < 64 ? 0 : 2ull * room_tokens - 128;
    if (tool != "site_changes" && tool != "pull_request")
        return {std::move(args), std::min<std::uint64_t>(room_chars, 6000)};
    if (!args.is_object()) args = json::object();
    const std::int64_t inner = std::max<std::int64_t>(2ll * room_tokens - 2128, 0);
    if (inner > 2499) {
        const std::uint64_t ceiling = std::max<std::uint64_t>(context > 2048 ? context - 2048 : 0, 6000);
        const std::uint64_t max_chars = std::min<std::uint64_t>(static_cast<std::uint64_t>(4 * inner / 5), ceiling);
        args["max_chars"] = max_chars;
        return {std::move(args), max_chars + max_chars / 4 + 2000};
    }
    return {std::move(args), 0};
}

void redact_tool_json(json& value) { redact_walk(value); }

std::string mask_secret_text(std::string_view text) {
    std::string urls = mask_url_passwords(text);
    // NAME=value (or NAME: value at a line's start) whose name says secret.
    std::string out;
    std::size_t at = 0;
    while (at < urls.size()) {
        auto eq = urls.find('=', at);
        if (eq == std::string::npos) break;
        std::size_t name_start = eq;
        while (name_start > at && env_name_char(urls[name_start - 1])) --name_start;
        std::string_view name(urls.data() + name_start, eq - name_start);
        auto value_end = eq + 1;
        while (value_end < urls.size() && urls[value_end] != '\n' && urls[value_end] != '\r' && urls[value_end] != ' ' &&
               urls[value_end] != '&' && urls[value_end] != '"' && urls[value_end] != ';' && urls[value_end] != ',')
            ++value_end;
        out.append(urls, at, eq + 1 - at);
        if (!name.empty() && secret_name(name) && value_end > eq + 1) out.append(mask);
        else out.append(urls, eq + 1, value_end - eq - 1);
        at = value_end;
    }
    out.append(urls, at);
    return out;
}

} // namespace wyvel::chat
