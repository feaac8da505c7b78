#include "core/project/command_secrets.hpp"

#include "core/config/env_names.hpp"
#include "core/project/text_helpers.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace wyvel::project {
namespace {

constexpr std::array<std::string_view, 14> mysql_clients = {
    "mysql",        "mariadb",       "mysqldump",     "mysqlshow",    "mysqlslap",     "mysqladmin",   "mysqlcheck",
    "mysqlimport",  "mariadb-dump",  "mariadb-show",  "mariadb-slap", "mariadb-admin", "mariadb-check", "mariadb-import",
};
constexpr std::array<std::string_view, 3> redis_clients = {"redis-cli", "valkey-cli", "keydb-cli"};

std::string_view strip_quotes(std::string_view word) {
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!word.empty() && quote(word.front())) word.remove_prefix(1);
    while (!word.empty() && quote(word.back())) word.remove_suffix(1);
    return word;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t here = pos;
        char32_t c = *decode_next(text, pos);
        if (is_white_char(c)) {
            if (start != std::string_view::npos) words.push_back(strip_quotes(text.substr(start, here - start)));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) words.push_back(strip_quotes(text.substr(start)));
    return words;
}

std::string_view last_component(std::string_view word) {
    auto cut = word.find_last_of("/\\");
    return cut == std::string_view::npos ? word : word.substr(cut + 1);
}

bool names_one_of(const std::vector<std::string_view>& words, std::span<const std::string_view> clients) {
    return std::ranges::any_of(words, [&](std::string_view w) {
        return std::ranges::find(clients, last_component(w)) != clients.end();
    });
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Not a port or a port mapping: starts with something other than a digit, or holds more than
// digits and ":".
bool not_port_like(std::string_view value) {
    if (value.empty() || !digit(value.front())) return true;
    return std::ranges::any_of(value, [](char c) { return !digit(c) && c != ':'; });
}

std::string upper_underscored(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '-') c = '_';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
    return std::ranges::any_of(endings, [&](std::string_view e) { return text.ends_with(e); });
}

} // namespace

bool url_has_credentials(std::string_view word) {
    if (config::looks_like_secret("", word).verdict == config::SecretVerdict::secret) return true;
    auto scheme = word.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = word.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    auto at = authority.rfind('@');
    return at != std::string_view::npos && at != 0;
}

bool user_password_shape(std::string_view text) {
    return text.find(':') != std::string_view::npos && not_port_like(text);
}

bool header_shows_secret(std::string_view text, bool next_word_given) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    if (!name_part_looks_secret(text.substr(0, colon))) return false;
    return next_word_given || !trim_white(text.substr(colon + 1)).empty();
}

bool name_part_looks_secret(std::string_view name) {
    while (name.starts_with('-')) name.remove_prefix(1);
    std::string upper = upper_underscored(name);
    if (config::name_says_secret(upper)) return true;
    return ends_with_any(upper, {"PASS", "PWD", "TOKEN", "SECRET", "APIKEY", "CREDENTIAL", "AUTHORIZATION"});
}

bool command_shows_secret(std::string_view command) {
    const auto words = split_words(command);
    const bool mysql = names_one_of(words, mysql_clients);
    const bool redis = names_one_of(words, redis_clients);

    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::string_view previous = i > 0 ? words[i - 1] : std::string_view();
        const bool next_given = i + 1 < words.size() && !words[i + 1].empty();
        const std::string_view next = next_given ? words[i + 1] : std::string_view();

        if (url_has_credentials(word)) return true;

        const auto colon = word.find(':');
        if (previous == "-H" || previous == "--header" || word.ends_with(':')) {
            if (colon != std::string_view::npos && name_part_looks_secret(word.substr(0, colon)) &&
                (colon + 1 < word.size() || next_given))
                return true;
        }
        if (colon != std::string_view::npos && colon != 0) {
            const std::string name = upper_underscored(word.substr(0, colon));
            const std::string_view rest = word.substr(colon + 1);
            if (ends_with_any(name, {"AUTHORIZATION", "TOKEN", "APIKEY", "API_KEY", "SECRET"}) && !rest.starts_with("//") &&
                (!rest.empty() || next_given))
                return true;
        }

        if (const auto equals = word.find('='); equals != std::string_view::npos) {
            const std::string_view name = word.substr(0, equals);
            const std::string_view value = strip_quotes(word.substr(equals + 1));
            if (value.empty()) continue;
            if (name_part_looks_secret(name) || url_has_credentials(value)) return true;
            if (name == "-u" && user_password_shape(value)) return true;
            if (name == "-p" && (mysql || not_port_like(value))) return true;
            if ((name == "-user" || name == "--user") && user_password_shape(value)) return true;
            if (name == "--header" && header_shows_secret(value, next_given)) return true;
            continue;
        }

        if (!word.starts_with('-') || word == "--") continue;
        if (word == "-u" || word == "-user" || word == "--user") {
            if (next_given && !next.starts_with('-') && next.find(':') != std::string_view::npos && not_port_like(next))
                return true;
            continue;
        }
        if (word.starts_with("-u")) {
            const std::string_view rest = word.substr(2);
            if (rest.find(':') != std::string_view::npos && not_port_like(rest)) return true;
        }
        if (redis && word.starts_with("-a")) {
            if (word.size() > 2 || next_given) return true;
            continue;
        }
        if (word.starts_with("-p")) {
            std::string_view value = word.substr(2);
            if (value.empty()) {
                if (!next_given || next.starts_with('-')) continue;
                value = next;
            }
            if (mysql || not_port_like(value)) return true;
            continue;
        }
        if (name_part_looks_secret(word) && next_given) return true;
    }
    return false;
}

} // namespace wyvel::project
