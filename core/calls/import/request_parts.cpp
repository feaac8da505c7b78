/*
 * Turns loosely typed JSON, URLs and body text from other tools into the parts of a call. The JSON
 * readers answer a missing or wrongly typed member with null, an empty text or no value, so
 * importers can chain lookups without checking each step. Dynamic variables are renamed one text
 * at a time, and one function applies that to a whole request once it is built. Bodies of
 * undeclared kind are sorted by content type first and by their look second. The only shared state
 * is constant null values, handed out by reference.
 */
#include "core/calls/import/request_parts.hpp"

#include "core/base/text/url.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_value.hpp"

#include <unicode/uchar.h>

#include <array>
#include <set>

namespace wyvel::call_import {
namespace {

// A word character as other tools' patterns see one: letters, marks, digits, connectors.
bool word_char(char32_t code) {
    // These two properties cover letters of any script and the zero-width joiners. The switch adds
    // the rest by category, such as "5" as a decimal digit and "_" as a connector.
    if (u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_ALPHABETIC) ||
        u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_JOIN_CONTROL))
        return true;
    switch (u_charType(static_cast<UChar32>(code))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

// The dynamic variable that the text between the braces names, when it is one of other tools'.
std::optional<std::string_view> dynamic_name(std::string_view inner) {
    // Trimming lets "{{ $guid }}" match as well as "{{$guid}}". The names returned are views of
    // literals, so they stay valid after the scanned text is gone.
    auto body = trim_unicode_space(inner);
    if (!body.starts_with('$')) return std::nullopt;
    body.remove_prefix(1);
    for (std::string_view name : {"guid", "uuid", "randomUUID", "random.uuid"}) {
        if (body == name) return "uuid";
    }
    // Compared by leading word because arguments may follow: "randomInt 1 10" matches,
    // "randomInteger" doesn't.
    for (std::string_view name : {"randomInt", "random.integer"}) {
        if (starts_word(body, name)) return "randomInt";
    }
    if (starts_word(body, "timestamp")) return "timestamp";
    if (body == "isoTimestamp" || body == "isoTimestamp()") return "now";
    if (body.starts_with("datetime")) {
        // Skips the 8 characters of "datetime". The size check then demands a space after it, so
        // "datetime iso8601" matches and "datetimeiso8601" doesn't. Other formats stay
        // unconverted.
        auto rest = body.substr(8);
        auto after = trim_unicode_space(rest);
        if (after.size() < rest.size() && after == "iso8601") return "now";
    }
    return std::nullopt;
}

} // namespace

// True when rest begins with word and the word ends there: "timestamp" fits "timestamp" and
// "timestamp 1" but not "timestamps". The next character is decoded whole, so a non-ASCII letter
// also continues the word.
bool starts_word(std::string_view rest, std::string_view word) {
    if (!rest.starts_with(word)) return false;
    std::size_t at = word.size();
    return at == rest.size() || !word_char(next_scalar(rest, at));
}

std::vector<CallPair> form_fields(std::string_view text) {
    std::vector<CallPair> out;
    // Form text has no way to mark a field as off, so all fields start enabled.
    for (auto& [name, value] : parse_form(text)) out.push_back({std::move(name), std::move(value), true});
    return out;
}

// Picks a body kind for text that came without one. A content type settles it when there is one;
// only without it is the text itself examined, as JSON, then as a form, then as plain text.
Body body_kind_of_content(std::optional<std::string_view> content_type, std::string text) {
    if (text.empty()) return api::calls::NoBody{};
    std::string type;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can
    // hold.
    for (char c : content_type.value_or("")) type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searching for a part of the type also catches forms such as "application/problem+json".
    if (type.find("json") != std::string::npos) return api::calls::JsonBody{std::move(text)};
    if (type.find("x-www-form-urlencoded") != std::string::npos) {
        // Trimmed first, or a final line break would end up in the last field's value.
        return api::calls::FormBody{form_fields(trim_unicode_space(text))};
    }
    if (type.find("xml") != std::string::npos) return api::calls::XmlBody{std::move(text)};
    if (!type.empty()) return api::calls::TextBody{std::move(text)};
    const auto body = trim_unicode_space(text);
    // The cheap look at the first character avoids parsing text that can't be an object or array.
    // A bare number or quoted string isn't taken for JSON here.
    if ((body.starts_with('{') || body.starts_with('[')) && codec::parse_json(text).has_value()) {
        return api::calls::JsonBody{std::move(text)};
    }
    bool form = !body.empty();
    // White space inside the trimmed text rules out a form, since encoded form data writes spaces
    // as "+" or "%20".
    for (std::size_t pos = 0; form && pos < body.size(); next_scalar(body, pos)) {
        if (unicode_space_at(body, pos)) form = false;
    }
    if (form) {
        std::size_t start = 0;
        while (form) {
            auto end = body.find('&', start);
            auto piece = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            auto eq = piece.find('=');
            auto name = piece.substr(0, eq);
            // Each piece needs a name and "=", so "a=1&b=" is a form but "a=1&b" is text. A quote,
            // "<" or "{" in a name points to markup or JSON instead.
            if (eq == std::string_view::npos || name.empty() || name.find_first_of("\"<{") != std::string_view::npos) {
                form = false;
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    if (form) return api::calls::FormBody{form_fields(body)};
    return api::calls::TextBody{std::move(text)};
}

// Rewrites the dynamic variables that dynamic_name knows and leaves all other text alone: "id={{
// $guid }}" becomes "id={{$uuid}}", while "{{host}}" stays.
std::string scan_dynamic_vars(std::string text) {
    if (text.find("{{") == std::string::npos) return text;
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find("{{", pos);
        if (open == std::string::npos) break;
        auto close = text.find('}', open + 2);
        std::optional<std::string_view> name;
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == '}') {
            name = dynamic_name(std::string_view(text).substr(open + 2, close - open - 2));
        }
        if (!name) {
            // Moves on by one brace, not two, so that in "{{{$guid}}" the second brace can still
            // open the variable, giving "{{{$uuid}}".
            out.append(text, pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        out.append(text, pos, open - pos);
        out += "{{$";
        out += *name;
        out += "}}";
        pos = close + 2;
    }
    out.append(text, pos);
    return out;
}

// Scans values only. Names, vars and auth are untouched, as are file paths, and body kinds not
// listed below pass through unchanged.
void scan_request_dynamic_vars(CallRequest& request) {
    request.url = scan_dynamic_vars(std::move(request.url));
    for (auto* list : {&request.params, &request.headers}) {
        for (auto& pair : *list) pair.value = scan_dynamic_vars(std::move(pair.value));
    }
    std::visit(
        [](auto& body) {
            using B = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<B, api::calls::JsonBody> || std::is_same_v<B, api::calls::TextBody> ||
                          std::is_same_v<B, api::calls::XmlBody>) {
                body.text = scan_dynamic_vars(std::move(body.text));
            } else if constexpr (std::is_same_v<B, api::calls::FormBody>) {
                for (auto& field : body.fields) field.value = scan_dynamic_vars(std::move(field.value));
            } else if constexpr (std::is_same_v<B, api::calls::MultipartBody>) {
                for (auto& part : body.parts) part.value = scan_dynamic_vars(std::move(part.value));
            } else if constexpr (std::is_same_v<B, api::calls::GraphqlBody>) {
                body.query = scan_dynamic_vars(std::move(body.query));
                body.variables = scan_dynamic_vars(std::move(body.variables));
            }
        },
        request.body);
}

// Gives a string without its quotes, null as an empty text, and anything else as compact JSON,
// such as {"a":1}. The replace handler swaps invalid UTF-8 for a replacement character, where dump
// would otherwise throw.
std::string json_value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The result refers into value, or to a shared null when there is nothing to find, so value must
// outlive it. Don't pass a temporary and keep the reference.
const Json& member(const Json& value, std::string_view name) {
    static const Json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

// Follows a JSON pointer such as "/script/exec" one step at a time, and gives null as soon as a
// step fails. An empty pointer gives value itself. The result refers into value, as with member.
const Json& at_pointer(const Json& value, std::string_view pointer) {
    static const Json null_value;
    const Json* at = &value;
    std::size_t pos = 0;
    while (pos < pointer.size()) {
        if (pointer[pos] != '/') return null_value;
        auto end = pointer.find('/', pos + 1);
        auto token = std::string(pointer.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1));
        // "~1" has to be undone before "~0". The other way round, "~01" would turn into "~1" and
        // then "/", when it stands for "~1".
        for (std::size_t i; (i = token.find("~1")) != std::string::npos;) token.replace(i, 2, "/");
        for (std::size_t i; (i = token.find("~0")) != std::string::npos;) token.replace(i, 2, "~");
        if (at->is_object()) {
            auto it = at->find(token);
            if (it == at->end()) return null_value;
            at = &*it;
        } else if (at->is_array()) {
            // An array step must be all digits, so "-1" or a name gives null.
            if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return null_value;
            auto index = std::stoull(token);
            if (index >= at->size()) return null_value;
            at = &(*at)[index];
        } else {
            return null_value;
        }
        pos = end == std::string_view::npos ? pointer.size() : end;
    }
    return *at;
}

// Unlike json_value_text, this doesn't convert: a number gives no value, and an empty string is
// still a value.
std::optional<std::string> text_member(const Json& value, std::string_view name) {
    const auto& found = member(value, name);
    if (!found.is_string()) return std::nullopt;
    return found.get<std::string>();
}

// Rewrites ":name" path segments as "{{name}}" and adds each new name to names, in order of first
// use. Only a segment that starts with a colon counts, so "https:" and "example.com:8080" are left
// alone. The query and fragment are cut off first and put back as they were.
std::string convert_url_path_params(std::string_view url, std::vector<std::string>& names) {
    auto split = url.find_first_of("?#");
    auto path = url.substr(0, split);
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A lone ":" stays as it is, and so does a segment with any other character in it, such as
        // ":id.json".
        bool param = segment.size() > 1 && segment[0] == ':';
        for (std::size_t i = 1; param && i < segment.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(segment[i]);
            param = std::isalnum(c) || c == '-' || c == '_';
        }
        if (param) {
            auto name = std::string(segment.substr(1));
            out += "{{" + name + "}}";
            if (std::ranges::find(names, name) == names.end()) names.push_back(name);
        } else {
            out.append(segment);
        }
        if (end == std::string_view::npos) break;
        out += '/';
        start = end + 1;
    }
    if (split != std::string_view::npos) out.append(url.substr(split));
    return out;
}

// The first enabled match wins, ignoring case. The view points into pairs, so use it before they
// change.
std::optional<std::string_view> enabled_pair_value(const std::vector<CallPair>& pairs, std::string_view name) {
    for (const auto& pair : pairs) {
        if (pair.enabled && calls::iequals(pair.name, name)) return pair.value;
    }
    return std::nullopt;
}

// Changes a to z only, whatever the locale, so the bytes of other UTF-8 characters are kept.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

} // namespace wyvel::call_import
