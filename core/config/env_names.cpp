/*
 * Decides which environment variable names a site may set and which names or values should be
 * treated as secrets. Setting a name goes through a syntax check and then a list of reserved
 * names. Judging a value starts from its name, then looks for a password in a URL, then for known
 * key formats, and last for high entropy. A separate check decides from the name alone whether a
 * value may be shown, and it hides whatever it doesn't recognise. Nothing here keeps state between
 * calls, so the functions can be called in any order.
 */
#include "core/config/env_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace wyvel::config {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes outside a to z stay as they are, so UTF-8 sequences survive and the length never changes.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Ties a decoded character to its bytes, so a caller can test characters and still cut the
// original text at byte positions.
struct Scalar {
    char32_t value;
    std::size_t offset;  // of its first byte
    std::size_t size;    // in bytes
};

// The text's Unicode scalar values; each ill-formed byte stands for U+FFFD.
std::vector<Scalar> scalars(std::string_view text) {
    std::vector<Scalar> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t need = 0;
        char32_t cp = b0;
        char32_t least = 0;
        // Each lead byte sets how many continuation bytes follow and the smallest value that
        // length may encode. C3 A9 gives need 1 and cp 3, then (3 << 6) | 0x29 = 0xE9.
        if (b0 >= 0xc2 && b0 <= 0xdf) need = 1, cp = b0 & 0x1f, least = 0x80;
        else if (b0 >= 0xe0 && b0 <= 0xef) need = 2, cp = b0 & 0x0f, least = 0x800;
        else if (b0 >= 0xf0 && b0 <= 0xf4) need = 3, cp = b0 & 0x07, least = 0x10000;
        // The last continuation byte sits at i + need, so this bound keeps the loop below from
        // reading past the end of a truncated sequence.
        bool ok = b0 < 0x80 || (need > 0 && i + need < text.size());
        for (std::size_t k = 1; ok && k <= need; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            ok = (b & 0xc0) == 0x80;
            cp = (cp << 6) | (b & 0x3f);
        }
        // Rejects overlong forms, values past the Unicode range and surrogates. E0 80 80 decodes
        // to 0, below its least of 0x800, so it is ill-formed.
        ok = ok && cp >= least && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok) {
            out.push_back({cp, i, need + 1});
            i += need + 1;
        } else {
            // Moving on by a single byte lets a valid character that follows a broken lead byte
            // still be decoded.
            out.push_back({0xfffd, i, 1});
            i += 1;
        }
    }
    return out;
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The text with Unicode white space removed from both ends.
std::string_view trim(std::string_view text) {
    auto chars = scalars(text);
    std::size_t first = 0, last = chars.size();
    while (first < last && unicode_space(chars[first].value)) ++first;
    while (last > first && unicode_space(chars[last - 1].value)) --last;
    // Empty or all-blank text must leave here, because chars[last - 1] below needs at least one
    // character.
    if (first == last) return {};
    // The result is a view into the caller's text and is valid no longer than that text.
    return text.substr(chars[first].offset, chars[last - 1].offset + chars[last - 1].size - chars[first].offset);
}

bool has_password_in_url(std::string_view value) {
    auto scheme = value.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = value.substr(scheme + 3);
    // Cutting at the path, query or fragment first keeps an @ further along the URL from being
    // taken for the end of the credentials.
    authority = authority.substr(0, authority.find_first_of("#/?"));
    // The last @ ends the credentials, so a password that itself holds an @ stays whole.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view user = authority.substr(0, at);
    auto colon = user.find(':');
    return colon != std::string_view::npos && colon + 1 < user.size();
}

bool all_of(std::string_view text, bool (*allowed)(char)) { return std::ranges::all_of(text, allowed); }

// Prefixes are matched at the very start, so the caller trims the value first. The PEM marker is
// searched for anywhere in it.
bool looks_like_key_or_token(std::string_view value) {
    const std::size_t characters = scalars(value).size();
    if (value.find("-----BEGIN") != std::string_view::npos) return true;
    if (characters > 20 && value.starts_with("base64:")) return true;
    // Stripe secret keys (live, test) and restricted keys.
    for (std::string_view prefix : {"sk_live_", "sk_test_", "rk_live_"}) {
        if (value.starts_with(prefix)) return true;
    }
    // GitHub classic and OAuth tokens, and fine-grained personal access tokens.
    for (std::string_view prefix : {"ghp_", "gho_", "github_pat_"}) {
        if (value.starts_with(prefix)) return true;
    }
    if (value.starts_with("glpat-")) return true;  // GitLab
    for (std::string_view prefix : {"xoxb-", "xoxp-"}) {  // Slack bot and user tokens
        if (value.starts_with(prefix)) return true;
    }
    // AWS access key ids: long-term, temporary, bearer-token and context-specific kinds.
    if (value.size() == 20) {
        auto upper_or_digit = [](char c) { return (c >= 'A' && c <= 'Z') || ascii_digit(c); };
        for (std::string_view prefix : {"AKIA", "ASIA", "ABIA", "ACCA"}) {
            if (value.starts_with(prefix) && all_of(value.substr(4), upper_or_digit)) return true;
        }
    }
    if (value.size() == 39 && value.starts_with("AIza")) {  // Google API keys
        auto allowed = [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_'; };
        if (all_of(value.substr(4), allowed)) return true;
    }
    // A JSON Web Token: base64url of a JSON object, three parts.
    if (value.starts_with("eyJ") && std::ranges::count(value, '.') == 2) return true;
    return false;
}

// Measures Shannon entropy in bits per character, from how often each character occurs. 32
// characters made of 16 symbols used twice each give 16 * (1/16 * 4) = 4.0, which just passes; 32
// different characters give 5.0. Text with white space is taken as prose and fails.
bool random_looking(std::string_view value) {
    auto chars = scalars(value);
    if (chars.size() < 32) return false;
    if (std::ranges::any_of(chars, [](const Scalar& c) { return unicode_space(c.value); })) return false;
    std::map<char32_t, std::size_t> counts;
    for (const Scalar& c : chars) ++counts[c.value];
    double entropy = 0;
    const auto n = static_cast<double>(chars.size());
    for (const auto& [c, count] : counts) {
        double p = static_cast<double>(count) / n;
        entropy -= p * std::log2(p);
    }
    // A tiny tolerance so that exactly 4.0 (16 symbols, equally often) isn't lost to rounding.
    return entropy >= 4.0 - 1e-9;
}

} // namespace

// Returns the message to show when the name is refused, or nullopt when it may be used.
std::optional<std::string> check_env_var_name(std::string_view name) {
    // The empty test has to come first, since name[0] is read right after it.
    bool valid = !name.empty() && (ascii_letter(name[0]) || name[0] == '_') &&
                 std::ranges::all_of(name, [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; });
    if (!valid)
        return fmt::format("{} isn't a variable name. Use letters, digits and underscores, starting with a letter or "
                           "underscore.",
                           name);
    // Reserved names are compared in upper case, so "Path" is refused like PATH, while the message
    // repeats the name as typed.
    std::string upper = ascii_upper(name);
    for (std::string_view own : {"PATH", "HOST", "PORT", "PHPRC", "PHP_INI_SCAN_DIR"}) {
        if (upper == own) return fmt::format("Quenlo sets {} itself, so a site can't change it.", name);
    }
    if (upper.starts_with("WYVEL_")) return "Names starting with WYVEL_ are Quenlo's own.";
    if (upper == "PHP_VALUE" || upper == "PHP_ADMIN_VALUE")
        return fmt::format("{} changes PHP's settings for every site.", name);
    return std::nullopt;
}

// Compares whole words between underscores, not substrings: DB_PASSWORD matches, COMPASS_DIR
// doesn't.
bool name_says_secret(std::string_view name) {
    static constexpr std::array<std::string_view, 12> secret_words = {
        "PWD",     "PASS",     "TOKEN",      "SECRET",     "PASSWD",     "APIKEY",
        "SECRETS", "PRIVATE",  "PASSWORD",   "PASSPHRASE", "CREDENTIAL", "CREDENTIALS",
    };
    std::string upper = ascii_upper(name);
    // These views point into upper, which must stay unchanged while they are in use.
    std::vector<std::string_view> words;
    std::string_view rest = upper;
    for (;;) {
        auto cut = rest.find('_');
        words.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (std::ranges::find(secret_words, words[i]) != secret_words.end()) return true;
        // KEY counts as secret unless the next word shows that it describes a key: APP_KEY
        // matches, KEY_PATH doesn't. The loop then goes on, so a later word can still match.
        if (words[i] == "KEY") {
            if (i + 1 == words.size()) return true;
            std::string_view next = words[i + 1];
            if (next != "NAME" && next != "PATH" && next != "FILE" && next != "TYPE" && next != "PREFIX") return true;
        }
    }
    return false;
}

// The first test that matches supplies the reason, so the stronger evidence comes before the
// entropy guess, which has its own verdict and no reason text. An empty value is never a secret,
// even under a name like DB_PASSWORD.
SecretCheck looks_like_secret(std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    if (name_says_secret(name)) return {SecretVerdict::secret, "its name says it's a secret"};
    if (has_password_in_url(value)) return {SecretVerdict::secret, "it has a password in it"};
    if (looks_like_key_or_token(trim(value))) return {SecretVerdict::secret, "it looks like a key or token"};
    if (random_looking(value)) return {SecretVerdict::random_looking, {}};
    return {};
}

// Matches substrings, more broadly than name_says_secret, and answers false for a name that no
// rule covers.
bool key_value_showable(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
    static constexpr std::string_view secret_words[] = {"HOOK", "KEY",  "SECRET",     "TOKEN", "PASS",
                                                        "PWD",  "PRIVATE", "AUTH",    "CREDENTIAL", "DSN",
                                                        "SALT", "CERT", "SIGNATURE", "COOKIE", "SESSION_ID"};
    // This must run before the permissive rules below: LOG_TOKEN would otherwise pass by its LOG_
    // prefix, and AUTH_DRIVER by its ending.
    if (std::ranges::any_of(secret_words, has) || upper.ends_with("_SK")) return false;
    // A URL can carry credentials, so apart from three exact names it stays hidden, whatever its
    // ending.
    if (has("URL") || has("URI")) return upper == "APP_URL" || upper == "ASSET_URL" || upper == "VITE_APP_URL";
    static constexpr std::string_view plain_names[] = {"DEBUG",     "APP_ENV",   "APP_NAME",    "NODE_ENV",
                                                       "RACK_ENV",  "APP_DEBUG", "FLASK_ENV",   "RAILS_ENV",
                                                       "APP_LOCALE", "APP_TIMEZONE", "DJANGO_DEBUG"};
    if (std::ranges::find(plain_names, upper) != std::end(plain_names) || upper.starts_with("LOG_")) return true;
    static constexpr std::string_view plain_endings[] = {"_HOST",   "_PORT",   "_DATABASE", "_CONNECTION", "_DRIVER",
                                                         "_MAILER", "_SCHEME", "_DOMAIN",   "_STORE",      "_DISK",
                                                         "_LEVEL",  "_CHANNEL", "_QUEUE",   "_PREFIX"};
    return std::ranges::any_of(plain_endings, [&](std::string_view end) { return upper.ends_with(end); });
}

} // namespace wyvel::config
