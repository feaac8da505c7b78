/*
 * Turns a pasted curl command into a CallRequest, or returns a message saying why it can't. The
 * text is first split into words by one of two splitters, chosen by whether it looks like it was
 * written for the Windows command prompt or for a POSIX shell. import_curl then walks the words
 * once and collects what it finds in a CurlOptions, without building anything yet. Only after the
 * last word does it settle the address, method, headers and body, because these depend on
 * combinations of options that may come in any order.
 */
#include "core/calls/import/curl_import.hpp"

#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/calls/import/request_parts.hpp"

#include <array>
#include <optional>
#include <vector>

namespace wyvel::call_import {
namespace {

const std::string quote_error = "The curl command has a quote that isn't closed. Copy the whole command again.";
const std::string not_curl = "This isn't a curl command. Paste one that starts with curl.";
const std::string no_address = "The curl command has no address. Add the URL to call.";

using Words = std::expected<std::vector<std::string>, std::string>;

// Looks for either of two signs of command prompt quoting: a caret directly before a double quote,
// or a line that ends in a space and a caret. Trailing whitespace is cut from each line first, so
// a carriage return or stray blanks after the caret don't hide it. Text with neither sign goes to
// posix_words.
bool windows_dialect(std::string_view text) {
    if (text.find("^\"") != std::string_view::npos) return true;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line.ends_with(" ^")) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// Undoes the caret escapes before windows_words sees the text, so the two layers of Windows
// quoting are peeled off in order. A caret counts only outside double quotes; inside them it is
// copied as it is. For example, ^"a^&b^" becomes "a&b" with plain quotes.
std::string caret_pass(std::string_view text) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        // Only a bare quote toggles the state. One escaped as ^" is copied by the branch below and
        // leaves quoted unchanged, so the carets after it still work as escapes.
        if (c == '"') {
            out += c;
            quoted = !quoted;
        } else if (c == '^' && !quoted) {
            // A caret with nothing after it is dropped.
            if (i + 1 >= text.size()) break;
            const char next = text[i + 1];
            // A caret before a line break joins the lines: both are dropped, whether the break is
            // a line feed alone or a carriage return and line feed.
            if (next == '\n') {
                ++i;
            } else if (next == '\r') {
                if (i + 2 < text.size() && text[i + 2] == '\n') i += 2;
                else ++i;  // the character after the carriage return is handled next
            } else {
                out += next;
                ++i;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Splits caret-free text into words by the rules Windows programs use for their arguments. in_word
// is kept apart from the word's text so that an empty pair of quotes still yields an empty word,
// which matters for an option given an empty value.
Words windows_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoting = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((c == ' ' || c == '\t' || c == '\n') && !quoting) {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            ++i;
        } else if (c == '\\') {
            // A run of backslashes is special only when a double quote follows. Each pair then
            // gives one backslash, and an odd one left over makes the quote literal: three
            // backslashes and a quote give one backslash and a quote. With an even count the quote
            // is left for the next round, where it opens or closes quoting. Before anything else,
            // as in C:\dir, the whole run is kept.
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') ++n, ++i;
            in_word = true;
            if (i < text.size() && text[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(n, '\\');
            }
        } else if (c == '"') {
            in_word = true;
            if (!quoting) {
                quoting = true;
                ++i;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // Two quotes in a row inside quoted text stand for one literal quote, and quoting
                // stays on.
                word += '"';
                i += 2;
            } else {
                quoting = false;
                ++i;
            }
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (quoting) return std::unexpected(quote_error);
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Returns -1 for a character that isn't a hex digit, which is how ansi_escape finds the end of a
// run of digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One ANSI-C escape after the backslash at text[i]; i ends after it.
void ansi_escape(std::string_view text, std::size_t& i, std::string& word) {
    // The caller must have checked that a character follows the backslash, since it is read here
    // without a bounds check.
    const char c = text[i + 1];
    static constexpr std::array<std::pair<char, char>, 8> simple{
        {{'a', 7}, {'b', 8}, {'t', 9}, {'n', 10}, {'v', 11}, {'f', 12}, {'r', 13}, {'e', 27}}};
    for (auto [letter, code] : simple) {
        if (c == letter) {
            word += code;
            i += 2;
            return;
        }
    }
    if (c == 'E') {
        word += char(27);
        i += 2;
        return;
    }
    if (c == '\\' || c == '\'' || c == '"' || c == '?') {
        word += c;
        i += 2;
        return;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
        // At most 2, 4 or 8 digits are read, so the code always fits in 32 bits. A digit past the
        // limit is ordinary text: \x414 gives A and then 4.
        const std::size_t most = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        std::size_t j = i + 2;
        std::uint32_t code = 0;
        while (j < text.size() && j - (i + 2) < most && hex_value(text[j]) >= 0) code = code * 16 + hex_value(text[j++]);
        const bool scalar = j > i + 2 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (scalar) append_utf8(word, static_cast<char32_t>(code));
        else word.append(text.substr(i, j - i));
        i = j;
        return;
    }
    if (c >= '0' && c <= '7') {
        // Counting starts at i + 1 because the character after the backslash is itself the first
        // digit. \101 is 1*64 + 0*8 + 1 = 65, an A. Three digits reach 511 at most, so the range
        // check made for hex codes isn't needed.
        std::size_t j = i + 1;
        std::uint32_t code = 0;
        while (j < text.size() && j - (i + 1) < 3 && text[j] >= '0' && text[j] <= '7') code = code * 8 + (text[j++] - '0');
        append_utf8(word, static_cast<char32_t>(code));
        i = j;
        return;
    }
    // An unknown escape keeps its backslash.
    word += '\\';
    word += c;
    i += 2;
}

// Splits text by POSIX shell quoting, with the $'...' form added. Quoted and unquoted pieces that
// touch build up the same word, so 'it'\''s' comes out as it's. in_word records that a word has
// begun even if it has no text yet, so '' gives an empty word. Unquoted line breaks separate words
// just as spaces do.
Words posix_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    auto end_word = [&] {
        if (in_word) words.push_back(std::exchange(word, {}));
        in_word = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            end_word();
            ++i;
        } else if (c == '#' && !in_word) {
            auto line_end = text.find('\n', i);
            i = line_end == std::string_view::npos ? text.size() : line_end + 1;
        } else if (c == ';' || c == '|' || c == '>') {
            // An unquoted ;, | or > ends the curl command, and the rest of the text is ignored.
            // The end_word call after the loop still stores the word that was being built.
            break;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                ++i;
            } else if (text[i + 1] == '\n') {
                // A backslash before a line break vanishes with it and leaves in_word alone, so a
                // word split over two lines is joined.
                i += 2;
            } else if (text[i + 1] == '\r') {
                if (i + 2 >= text.size()) i += 2;
                else if (text[i + 2] == '\n') i += 3;
                else i += 2;
            } else {
                word += text[i + 1];
                in_word = true;
                i += 2;
            }
        } else if (c == '\'') {
            // Nothing is an escape inside single quotes, so the next single quote always closes
            // them.
            auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::unexpected(quote_error);
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 >= text.size()) return std::unexpected(quote_error);
                    const char e = text[i + 1];
                    // Within double quotes a backslash escapes only these four characters and a
                    // line feed, which is dropped. Before anything else both characters stay, so
                    // the \n in "a\nb" remains a backslash and an n for JSON bodies to use.
                    if (e == '"' || e == '\\' || e == '$' || e == '`') word += e;
                    else if (e != '\n') word.append({d, e});
                    i += 2;
                    continue;
                }
                word += d;
                ++i;
            }
            if (!closed) return std::unexpected(quote_error);
            in_word = true;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
            i += 2;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\'') {
                    closed = true;
                    ++i;
                    break;
                }
                if (text[i] == '\\') {
                    if (i + 1 >= text.size()) return std::unexpected(quote_error);
                    // ansi_escape moves i past the whole escape, so an escaped quote never reaches
                    // the closing test above.
                    ansi_escape(text, i, word);
                    continue;
                }
                word += text[i++];
            }
            if (!closed) return std::unexpected(quote_error);
            in_word = true;
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    end_word();
    return words;
}

// Encodes for a form body: a space becomes + and other bytes outside the kept set become % and two
// hex digits, so "a b&c" gives a+b%26c. The loop variable is unsigned so that bytes above 127 are
// valid for isalnum and index the hex table with 0 to 15.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Encodes the content but leaves a name before the first = as written: "=a b" gives a+b, and "q=a
// b" gives q=a+b. An @ before the first =, or in a value without =, returns the value unchanged.
// An @ after the = is content, so mail=a@b gives mail=a%40b.
std::string url_encoded_value(std::string_view value) {
    auto eq = value.find('=');
    if (eq == 0) return form_encode(value.substr(1));
    if (eq != std::string_view::npos && value.substr(0, eq).find('@') == std::string_view::npos) {
        return std::string(value.substr(0, eq + 1)) + form_encode(value.substr(eq + 1));
    }
    if (value.find('@') != std::string_view::npos) return std::string(value);
    return form_encode(value);
}

// Holds what the options said until the whole command is read. The lists keep every use of an
// option in order. The optionals tell an option that was absent from one given an empty value;
// among them, url keeps its first value, json_text grows, and the others keep the last.
struct CurlOptions {
    std::vector<CallPair> headers;
    std::vector<std::string> data_parts;
    std::vector<api::calls::CallPart> form_parts;
    std::vector<std::string> cookies;
    std::vector<std::string> query_parts;
    std::optional<std::string> method, url, data_file, json_text, json_file, upload_file;
    Auth auth;
    bool get = false, head = false;
};

void add_header(CurlOptions& o, std::string_view value) {
    if (auto colon = value.find(':'); colon != std::string_view::npos) {
        auto name = trimmed(value.substr(0, colon));
        // A copied Content-Length could disagree with the body that is put together here, so it
        // isn't carried over.
        if (name.empty() || calls::iequals(name, "content-length")) return;
        o.headers.push_back(new_enabled_pair(name, trimmed(value.substr(colon + 1))));
        return;
    }
    // Without a colon, a trailing semicolon asks for a header with an empty value, as in
    // "X-Empty;". Text with neither is ignored.
    auto whole = trim_unicode_space(value);
    if (whole.ends_with(';')) {
        auto name = trimmed(whole.substr(0, whole.size() - 1));
        if (!name.empty()) o.headers.push_back(new_enabled_pair(name, ""));
    }
}

void add_form_part(CurlOptions& o, std::string_view value, bool files) {
    api::calls::CallPart part;
    auto eq = value.find('=');
    // With no = the position is npos, so the whole text becomes the name and the value stays
    // empty.
    part.name = std::string(value.substr(0, eq));
    auto rest = eq == std::string_view::npos ? std::string_view{} : value.substr(eq + 1);
    if (files && (rest.starts_with('@') || rest.starts_with('<'))) {
        auto path = rest.substr(1);
        // Cuts off attributes after the path, then any quotes around it:
        // photo=@"a.png";type=image/png gives the part photo with the file a.png.
        path = path.substr(0, path.find(';'));
        while (path.starts_with('"')) path.remove_prefix(1);
        while (path.ends_with('"')) path.remove_suffix(1);
        part.file = std::string(path);
    } else {
        part.value = std::string(rest);
    }
    o.form_parts.push_back(std::move(part));
}

// The options that take a value and are applied, by their long names.
bool apply_option(CurlOptions& o, std::string_view name, const std::string& value) {
    // name comes without its dashes, as a single letter or a long name, and the result is false if
    // no branch knows it. Options that set the same field, such as user and oauth2-bearer, replace
    // each other, so the last one wins.
    if (name == "X" || name == "request") o.method = ascii_upper(trim_unicode_space(value));
    else if (name == "H" || name == "header") add_header(o, value);
    else if (name == "A" || name == "user-agent") o.headers.push_back(new_enabled_pair("User-Agent", value));
    else if (name == "e" || name == "referer") o.headers.push_back(new_enabled_pair("Referer", value));
    else if (name == "d" || name == "data" || name == "data-ascii" || name == "data-binary") {
        // A leading @ names a file, and only its path is stored. data-raw has its own branch
        // because there an @ is plain text.
        if (value.starts_with('@')) o.data_file = value.substr(1);
        else o.data_parts.push_back(value);
    } else if (name == "data-raw") o.data_parts.push_back(value);
    else if (name == "data-urlencode") o.data_parts.push_back(url_encoded_value(value));
    else if (name == "url-query") o.query_parts.push_back(url_encoded_value(value));
    else if (name == "json") {
        if (value.starts_with('@')) o.json_file = value.substr(1);
        else o.json_text = o.json_text.value_or("") + value;
    } else if (name == "F" || name == "form") add_form_part(o, value, true);
    else if (name == "form-string") add_form_part(o, value, false);
    else if (name == "b" || name == "cookie") {
        // A value without = is a cookie file name to curl, not cookie text, so it is ignored.
        // Trailing semicolons go because import_curl joins the cookies with "; " itself.
        if (value.find('=') != std::string::npos) {
            auto cookie = trimmed(value);
            while (cookie.ends_with(';')) cookie.pop_back();
            o.cookies.push_back(std::move(cookie));
        }
    } else if (name == "u" || name == "user") {
        // Splits at the first colon, so the password may contain more of them: ann:x:y gives ann
        // and x:y. Without a colon the password is empty.
        auto colon = value.find(':');
        o.auth = api::calls::BasicAuth{value.substr(0, colon), colon == std::string::npos ? "" : value.substr(colon + 1)};
    } else if (name == "oauth2-bearer") o.auth = api::calls::BearerAuth{value};
    else if (name == "T" || name == "upload-file") o.upload_file = value;
    else if (name == "url") {
        if (!o.url) o.url = value;
    } else return false;
    return true;
}

// A long name must be listed here or in applied_long_more as well as handled in apply_option. One
// missing from the lists is treated as a flag, and its value would be read as a separate word.
constexpr std::array<std::string_view, 15> applied_long{
    "request", "header", "user-agent", "referer", "data", "data-ascii", "data-binary", "data-raw",
    "data-urlencode", "url-query", "json", "form", "form-string", "cookie", "user"};
constexpr std::array<std::string_view, 3> applied_long_more{"oauth2-bearer", "upload-file", "url"};
constexpr std::array<std::string_view, 53> skipped_long{
    "output", "max-time", "connect-timeout", "proxy", "proxy-user", "cacert", "capath", "cert", "cert-type",
    "key", "key-type", "pass", "retry", "retry-delay", "retry-max-time", "write-out", "resolve", "connect-to",
    "cookie-jar", "limit-rate", "range", "interface", "dns-servers", "max-redirs", "config", "trace",
    "trace-ascii", "stderr", "unix-socket", "abstract-unix-socket", "ciphers", "tls-max", "expect100-timeout",
    "keepalive-time", "local-port", "noproxy", "preproxy", "proto", "proto-redir", "socks5", "socks5-hostname",
    "variable", "aws-sigv4", "hostpubmd5", "pinnedpubkey", "netrc-file", "output-dir", "speed-limit",
    "speed-time", "telnet-option", "time-cond", "create-file-mode", "header-file"};
// The same split for single letters: both sets take a value, but only the first set's is used. A
// letter in neither is a flag.
constexpr std::string_view applied_short = "XHdFubAeT";
constexpr std::string_view skipped_short = "owmxcErUKCDPQYyzt";

bool listed(auto& list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }

// Handles options without a value. Names other than these, such as s or compressed, are ignored
// rather than refused, so they don't stop an import.
void flag(CurlOptions& o, std::string_view name) {
    if (name == "G" || name == "get") o.get = true;
    else if (name == "I" || name == "head") o.head = true;
}

} // namespace

std::expected<CallRequest, std::string> import_curl(std::string_view raw) {
    if (raw.size() > max_import_text) return std::unexpected(too_large_text(raw.size()));
    auto text = trim_unicode_space(raw);
    // Removes a shell prompt copied along with the command, which would otherwise be the first
    // word and fail the curl check.
    if (text.starts_with("$ ")) text.remove_prefix(2);
    auto words = windows_dialect(text) ? windows_words(caret_pass(text)) : posix_words(text);
    if (!words) return std::unexpected(words.error());
    if (words->empty() || !(calls::iequals(words->front(), "curl") || calls::iequals(words->front(), "curl.exe"))) {
        return std::unexpected(not_curl);
    }
    CurlOptions o;
    bool positional_only = false;
    const auto& list = *words;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string& word = list[i];
        // Takes the following word as an option's value and moves i, so the loop won't read it
        // again. At the end of the list it gives an empty string.
        auto next_value = [&]() -> std::string { return i + 1 < list.size() ? list[++i] : std::string(); };
        if (!positional_only && word == "--") {
            positional_only = true;
            continue;
        }
        if (positional_only || !word.starts_with('-') || word.size() == 1) {
            // The first address wins, whether it came as a bare word or through --url; later ones
            // are ignored.
            if (!o.url) o.url = word;
            continue;
        }
        if (word.starts_with("--")) {
            std::string_view name = std::string_view(word).substr(2);
            if (listed(applied_long, name) || listed(applied_long_more, name)) apply_option(o, name, next_value());
            else if (listed(skipped_long, name)) next_value();
            else flag(o, name);
            continue;
        }
        // Short options may be bundled. The first letter that takes a value uses the rest of the
        // word, or the next word if nothing is left, and ends the bundle: -sXPOST is the flag s
        // and then X with POST.
        for (std::size_t j = 1; j < word.size(); ++j) {
            const char letter = word[j];
            const bool applied = applied_short.find(letter) != std::string_view::npos;
            if (applied || skipped_short.find(letter) != std::string_view::npos) {
                std::string value = j + 1 < word.size() ? word.substr(j + 1) : next_value();
                if (applied) apply_option(o, std::string_view(&word[j], 1), value);
                break;
            }
            flag(o, std::string_view(&word[j], 1));
        }
    }
    if (!o.url || calls::is_blank(*o.url)) return std::unexpected(no_address);
    std::string url = *o.url;
    // An address that starts with {{ is left alone, since a placeholder there may supply the
    // scheme itself.
    if (url.find("://") == std::string::npos && !url.starts_with("{{")) url = "http://" + url;
    std::vector<std::string> query = o.query_parts;
    // With -G the data parts go into the query instead of the body, after those from --url-query.
    if (o.get) query.insert(query.end(), o.data_parts.begin(), o.data_parts.end());
    if (!query.empty()) {
        auto hash = url.find('#');
        std::string base = url.substr(0, hash);
        std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
        std::string joined;
        for (const auto& part : query) joined += (joined.empty() ? "" : "&") + part;
        url = base + (base.find('?') != std::string::npos ? "&" : "?") + joined + fragment;
    }
    std::string method;
    // An explicit method beats everything, then the flags, then what the body options imply. The
    // test is for a data part being present, not for its text, so -d '' still gives POST.
    if (o.method) method = *o.method;
    else if (o.head) method = "HEAD";
    else if (o.get) method = "GET";
    else if (o.upload_file) method = "PUT";
    else if (!o.data_parts.empty() || o.data_file || o.json_text || o.json_file || !o.form_parts.empty()) method = "POST";
    else method = "GET";
    auto request = new_call_request(method, std::move(url));
    // o.headers is emptied here, so later steps must read and extend request.headers.
    request.headers = std::move(o.headers);
    if (!o.cookies.empty()) {
        std::string joined;
        for (const auto& cookie : o.cookies) joined += (joined.empty() ? "" : "; ") + cookie;
        request.headers.push_back(new_enabled_pair("Cookie", joined));
    }
    if (o.json_text || o.json_file) {
        for (std::string_view name : {"Content-Type", "Accept"}) {
            // Adds each header only if the command didn't set it, so an explicit Content-Type is
            // kept.
            if (!enabled_pair_value(request.headers, name)) request.headers.push_back(new_enabled_pair(name, "application/json"));
        }
    }
    // A request has one body, so the order of these tests decides which source wins when several
    // were given. Data parts are skipped with -G because they are already in the query.
    if (!o.form_parts.empty()) request.body = api::calls::MultipartBody{std::move(o.form_parts)};
    else if (o.json_file) request.body = api::calls::FileBody{*o.json_file};
    else if (o.data_file && !o.get) request.body = api::calls::FileBody{*o.data_file};
    else if (o.json_text) request.body = api::calls::JsonBody{*o.json_text};
    else if (!o.get && !o.data_parts.empty()) {
        std::string joined;
        for (const auto& part : o.data_parts) joined += (joined.empty() ? "" : "&") + part;
        // The kind of body depends on the Content-Type header, so the headers must be complete by
        // this point.
        request.body = body_kind_of_content(enabled_pair_value(request.headers, "content-type"), std::move(joined));
    } else if (o.upload_file) request.body = api::calls::FileBody{*o.upload_file};
    request.auth = std::move(o.auth);
    // Runs last, when the address, headers, body and auth are all in place.
    scan_request_dynamic_vars(request);
    return request;
}

} // namespace wyvel::call_import
