// Bruno's .bru files (requests, environments, folder settings) and its collection folders.

#include "core/calls/import/folder_files.hpp"
#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace wyvel::call_import {

// The path of an @file(...) value.
std::optional<std::string> bru_file_path(std::string_view text);

namespace {

// One block of a .bru file. Its lines have already lost one two-space indent, and list blocks are
// stored the same way as brace blocks.
struct BruBlock {
    std::string name;
    std::vector<std::string> lines;
};
using Blocks = std::vector<BruBlock>;

// One "key: value" line of a block; enabled is false when the line began with "~".
struct BruEntry {
    std::string key;
    std::string value;
    bool enabled = true;
};

const std::string secrets_warning = "Secret values weren't imported. Fill them in under the environment.";

// Steps by whole characters, so spaces that take several bytes in UTF-8 are found too.
bool has_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); next_scalar(text, pos)) {
        if (unicode_space_at(text, pos)) return true;
    }
    return false;
}

// Reads line by line with at most one block open. Inside a block lines are kept as content until
// one holds just the closing bracket with no indent, because only the end of the line is trimmed
// for that test. So the indented "  }" that ends a JSON body stays in the body, and the "}" at the
// start of a line closes the block. Text between blocks that opens nothing is dropped.
Blocks split_bru_blocks(std::string_view text) {
    Blocks blocks;
    std::optional<BruBlock> open;
    bool list = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Drops up to two carriage returns before a newline, but only one on a last line that has
        // no newline.
        for (int i = 0; i < (end == std::string_view::npos ? 1 : 2) && line.ends_with('\r'); ++i) line.remove_suffix(1);
        start = end == std::string_view::npos ? text.size() : end + 1;
        auto t = trim_unicode_space_end(line);
        if (open) {
            if (t == (list ? "]" : "}")) {
                blocks.push_back(std::move(*open));
                open.reset();
            } else {
                // Removes just the block's own indent, so nested JSON or a multi-line value keeps
                // its deeper indentation.
                if (line.starts_with("  ")) line.remove_prefix(2);
                open->lines.emplace_back(line);
            }
            continue;
        }
        if (t.ends_with('{')) {
            auto name = trim_unicode_space(t.substr(0, t.size() - 1));
            // A name with white space in it opens no block, so a line such as "some text {" is
            // passed over.
            if (!name.empty() && !has_space(name)) {
                open = BruBlock{std::string(name), {}};
                list = false;
                continue;
            }
        } else if (t.ends_with('[')) {
            auto name = trim_unicode_space(t.substr(0, t.size() - 1));
            if (!name.empty()) {
                open = BruBlock{std::string(name), {}};
                list = true;
                continue;
            }
        }
        // A list on a single line: "vars:secret [a, b]" becomes a block named "vars:secret" with
        // the one line "a, b".
        auto bracket = t.find('[');
        if (bracket != std::string_view::npos && bracket + 1 < t.size() && t.ends_with(']')) {
            blocks.push_back({std::string(trim_unicode_space(t.substr(0, bracket))),
                              {std::string(t.substr(bracket + 1, t.size() - bracket - 2))}});
        }
    }
    // A block still open when the text ends is kept with the lines read so far.
    if (open) blocks.push_back(std::move(*open));
    return blocks;
}

// The first block of a name wins. The pointer leads into the given vector, so it holds only while
// that vector lives unchanged. Null means there is no such block, which read_bru_entries and
// bru_block_text accept and treat as empty.
const BruBlock* find_block(const Blocks& blocks, std::string_view name) {
    for (const auto& block : blocks) {
        if (block.name == name) return &block;
    }
    return nullptr;
}

std::vector<BruEntry> read_bru_entries(const BruBlock* block) {
    std::vector<BruEntry> out;
    if (!block) return out;
    const auto& lines = block->lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto t = trim_unicode_space(lines[i]);
        if (t.empty()) continue;
        BruEntry entry;
        // "~page: 2" gives the key "page" with enabled false; the mark must go before the key is
        // cut out.
        if (t.starts_with('~')) {
            entry.enabled = false;
            t.remove_prefix(1);
        }
        auto colon = t.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = trim_unicode_space(t.substr(0, colon));
        while (key.starts_with('"')) key.remove_prefix(1);
        while (key.ends_with('"')) key.remove_suffix(1);
        entry.key = std::string(key);
        entry.value = trimmed(t.substr(colon + 1));
        // Three single quotes open a value over several lines, which ends at the next such line or
        // at the end of the block.
        if (entry.value == "'''") {
            entry.value.clear();
            bool first = true;
            // Moves the outer loop's index too, so the lines of the value aren't read again as
            // entries of their own.
            for (++i; i < lines.size(); ++i) {
                if (trim_unicode_space(lines[i]) == "'''") break;
                std::string_view piece = lines[i];
                if (piece.starts_with("  ")) piece.remove_prefix(2);
                // The flag marks the first line, since testing for an empty value would lose the
                // newline after a blank first line.
                if (!first) entry.value += '\n';
                entry.value.append(piece);
                first = false;
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Blank lines at both ends are dropped, while those in between and the indentation of the lines
// stay as they are.
std::string bru_block_text(const BruBlock* block) {
    if (!block) return {};
    std::size_t begin = 0, end = block->lines.size();
    while (begin < end && trim_unicode_space(block->lines[begin]).empty()) ++begin;
    while (end > begin && trim_unicode_space(block->lines[end - 1]).empty()) --end;
    std::string out;
    for (auto i = begin; i < end; ++i) {
        if (i > begin) out += '\n';
        out += block->lines[i];
    }
    return out;
}

// Returns the first entry with the key, even a disabled one. A missing block, a missing key and an
// empty value all give an empty string, so callers can't tell them apart.
std::string read_bru_block(const Blocks& blocks, std::string_view name, std::string_view key) {
    for (const auto& entry : read_bru_entries(find_block(blocks, name))) {
        if (entry.key == key) return entry.value;
    }
    return {};
}

// Keeps disabled entries and carries their flag over, unlike read_bru_vars, which drops them.
std::vector<CallPair> entry_pairs(const Blocks& blocks, std::string_view name) {
    std::vector<CallPair> out;
    for (auto& entry : read_bru_entries(find_block(blocks, name))) {
        out.push_back({std::move(entry.key), std::move(entry.value), entry.enabled});
    }
    return out;
}

// Joins the plain variables with the secret ones, whose names stand in the block without values,
// so they come out empty and marked secret. Because the secret ones are added last, a name found
// in both blocks ends up secret.
std::vector<EnvVar> read_bru_vars(const Blocks& blocks) {
    std::vector<EnvVar> vars;
    for (auto& entry : read_bru_entries(find_block(blocks, "vars"))) {
        if (entry.enabled) vars.push_back({std::move(entry.key), std::move(entry.value), false});
    }
    if (const auto* secret = find_block(blocks, "vars:secret")) {
        for (const auto& line : secret->lines) {
            std::size_t start = 0;
            // Takes names one to a line as well as several parted by commas. With "a, b," the last
            // round starts at the end of the line and finds an empty piece, which is ignored.
            while (start <= line.size()) {
                auto comma = line.find(',', start);
                auto piece = trim_unicode_space(std::string_view(line).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                while (piece.starts_with('"')) piece.remove_prefix(1);
                while (piece.ends_with('"')) piece.remove_suffix(1);
                if (!piece.empty() && !piece.starts_with('~')) vars.push_back({std::string(piece), "", true});
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
    }
    std::vector<EnvVar> kept;
    // Going backwards keeps the last variable of each name. From a=1, b=2, a=3 the loop keeps a=3
    // and b=2, and the reversal below gives b=2, a=3.
    for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
        if (std::ranges::none_of(kept, [&](const EnvVar& v) { return v.name == it->name; })) kept.push_back(*it);
    }
    std::ranges::reverse(kept);
    return kept;
}

// Warns at most once per set of blocks, however many scripts they hold, and not at all when the
// script blocks are blank.
void warn_bru_scripts(const Blocks& blocks, CallsImport& im) {
    for (const auto& block : blocks) {
        if ((block.name.starts_with("script:") || block.name == "tests") && !trim_unicode_space(bru_block_text(&block)).empty()) {
            import_warn(im, "Scripts and tests were left out: Quenlo doesn't run them. Use checks and kept values instead.");
            return;
        }
    }
}

// The mode chooses which auth block is read; blocks for other modes are ignored. No mode means the
// call inherits, while "none" is a choice of its own that stops it from inheriting. An unknown
// mode adds a warning and falls back to inheriting, so the call itself is still imported.
Auth import_bru_auth(const Blocks& blocks, std::string_view mode, CallsImport& im) {
    if (mode.empty() || mode == "inherit") return api::calls::InheritAuth{};
    if (mode == "none") return api::calls::NoAuth{};
    if (mode == "basic") return api::calls::BasicAuth{read_bru_block(blocks, "auth:basic", "username"), read_bru_block(blocks, "auth:basic", "password")};
    if (mode == "bearer") return api::calls::BearerAuth{read_bru_block(blocks, "auth:bearer", "token")};
    if (mode == "apikey") {
        // The placement is compared without regard to case, and anything other than "queryParams",
        // a missing entry included, puts the key in a header.
        return api::calls::ApiKeyAuth{read_bru_block(blocks, "auth:apikey", "key"), read_bru_block(blocks, "auth:apikey", "value"),
                                      calls::iequals(read_bru_block(blocks, "auth:apikey", "placement"), "queryParams")
                                          ? api::calls::KeyIn::query
                                          : api::calls::KeyIn::header};
    }
    if (mode == "oauth2") {
        auto get = [&](std::string_view key) { return read_bru_block(blocks, "auth:oauth2", key); };
        // Any grant type but client_credentials, even an empty one, is taken as the authorization
        // code grant.
        return api::calls::OAuth2Auth{get("grant_type") == "client_credentials" ? api::calls::Grant::client_credentials
                                                                                : api::calls::Grant::authorization_code,
                                      get("authorization_url"), get("access_token_url"), get("client_id"),
                                      get("client_secret"), get("scope")};
    }
    import_warn(im, fmt::format("Quenlo doesn't sign in with {} auth, so calls that use it were imported without it. Set "
                                "their auth by hand.",
                                cut_to_chars(mode, 64)));
    return api::calls::InheritAuth{};
}

// The name may be empty, and the two importers then choose their own fallback. The seq decides the
// order among the calls of a folder.
struct BruRequest {
    std::string name;
    std::int64_t seq = 0;
    CallRequest request;
};

// Turns the blocks of one file into a call. Without a method block the result is nullopt, which
// import_bru_file takes as a sign to try an environment and import_bruno_folder as a file to skip.
// Parts that can't be carried over add a warning to the import and don't stop it.
std::optional<BruRequest> import_bru_request(const Blocks& blocks, CallsImport& im) {
    const BruBlock* method = nullptr;
    for (const auto& block : blocks) {
        for (std::string_view m : {"get", "post", "put", "patch", "delete", "options", "head", "trace", "connect"}) {
            // Once set, the pointer stays, so the first method block in the file wins whatever its
            // place in the list of names.
            if (!method && block.name == m) method = &block;
        }
    }
    if (!method) return std::nullopt;
    // The method block is the first of its name, so these read it alone.
    const auto url = read_bru_block(blocks, method->name, "url");
    const auto body_mode = read_bru_block(blocks, method->name, "body");
    const auto auth_mode = read_bru_block(blocks, method->name, "auth");
    std::vector<std::string> names;
    // Fills names with the path parameters found in the url. Further down each one becomes a
    // variable of the call, with its value taken from params:path.
    auto converted = convert_url_path_params(url, names);
    BruRequest out;
    auto& call = out.request;
    call = new_call_request(method->name, std::move(converted));
    call.headers = entry_pairs(blocks, "headers");
    for (auto& pair : entry_pairs(blocks, "params:query")) {
        // Only disabled query entries are copied. The url of a .bru file already carries the
        // enabled ones, and adding them here would give them twice.
        if (!pair.enabled) call.params.push_back(std::move(pair));
    }
    const auto path_values = entry_pairs(blocks, "params:path");
    for (const auto& name : names) {
        // Stays empty when params:path has no entry of that name, so the variable still exists for
        // the user to fill in.
        std::string value;
        for (const auto& p : path_values) {
            if (p.name == name) {
                value = p.value;
                break;
            }
        }
        call.vars.push_back(new_enabled_pair(name, value));
    }
    for (auto& pair : entry_pairs(blocks, "vars:pre-request")) call.vars.push_back(std::move(pair));
    using namespace api::calls;
    // The body entry of the method block decides which body block is read, so leftover blocks of
    // other kinds are ignored. A mode that matches none of these leaves the body as
    // new_call_request made it.
    if (body_mode == "json") call.body = JsonBody{bru_block_text(find_block(blocks, "body:json"))};
    else if (body_mode == "text") call.body = TextBody{bru_block_text(find_block(blocks, "body:text"))};
    else if (body_mode == "xml") call.body = XmlBody{bru_block_text(find_block(blocks, "body:xml"))};
    else if (body_mode == "graphql") {
        call.body = GraphqlBody{bru_block_text(find_block(blocks, "body:graphql")), bru_block_text(find_block(blocks, "body:graphql:vars"))};
    } else if (body_mode == "formUrlEncoded") call.body = FormBody{entry_pairs(blocks, "body:form-urlencoded")};
    else if (body_mode == "multipartForm") {
        MultipartBody parts;
        for (auto& entry : read_bru_entries(find_block(blocks, "body:multipart-form"))) {
            // A value written as @file(...) becomes the part's file and leaves its text empty;
            // other values stay text.
            CallPart part{entry.key, "", std::nullopt, entry.enabled};
            if (auto path = bru_file_path(entry.value)) part.file = *path;
            else part.value = entry.value;
            parts.parts.push_back(std::move(part));
        }
        call.body = std::move(parts);
    } else if (body_mode == "file") {
        for (const auto& entry : read_bru_entries(find_block(blocks, "body:file"))) {
            // The first enabled entry settles the body. The break also runs when its value isn't
            // an @file(...), so later entries are never tried.
            if (!entry.enabled) continue;
            if (auto path = bru_file_path(entry.value)) call.body = FileBody{*path};
            break;
        }
    }
    call.auth = import_bru_auth(blocks, auth_mode, im);
    // Only values read from the response body or from a header can become captures. Other
    // expressions are named in a warning, and the rest of the entries go on.
    for (const auto& entry : read_bru_entries(find_block(blocks, "vars:post-response"))) {
        if (auto path = bru_body_path(entry.value)) call.captures.push_back({JsonCapture{*path}, entry.key, entry.enabled});
        else if (auto header = bru_header_name(entry.value)) call.captures.push_back({HeaderCapture{*header}, entry.key, entry.enabled});
        else {
            import_warn(im, fmt::format("The post-response variable {} reads {}, which Quenlo can't keep. Keep a value from "
                                        "the body or a header instead.",
                                        entry.key, entry.value));
        }
    }
    for (const auto& entry : read_bru_entries(find_block(blocks, "assert"))) {
        // A null result needs no message here, because bru_assert_check has already added the
        // warning.
        if (auto check = bru_assert_check(entry.key, entry.value, entry.enabled, im)) call.checks.push_back(std::move(*check));
    }
    call.docs = bru_block_text(find_block(blocks, "docs"));
    warn_bru_scripts(blocks, im);
    // Works on the whole call, so it comes after the url, headers, variables, body and auth have
    // been filled in.
    scan_request_dynamic_vars(call);
    out.name = read_bru_block(blocks, "meta", "name");
    out.seq = read_seq(read_bru_block(blocks, "meta", "seq"));
    return out;
}

// For folders and the collection the auth mode stands in a block called "auth", not in a method
// block. The key must come from import_add_folder, so the folder has to exist before its settings
// are applied.
void import_bru_folder_settings(const Blocks& blocks, const std::string& key, CallsImport& im) {
    auto auth = import_bru_auth(blocks, read_bru_block(blocks, "auth", "mode"), im);
    auto headers = entry_pairs(blocks, "headers");
    auto vars = entry_pairs(blocks, "vars:pre-request");
    warn_bru_scripts(blocks, im);
    import_set_folder_settings(im, key, std::move(auth), std::move(headers), std::move(vars));
}

// Gives the depth of a relative path: "a" has 0 and "a/b" has 1.
std::size_t slashes(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }

// "a/b/c" gives "a/b". A path without a slash gives an empty string, which is never a key among
// the folders, so it leads to the root.
std::string parent_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

} // namespace

// Gives 0 for text that isn't a whole number, so such items sort with those that have no seq. "+5"
// gives 5 and "-5" gives -5, but "+-5" and "1.5" give 0.
std::int64_t read_seq(std::string_view text) {
    // One sign at most: from_chars alone would take "-5" after a stripped "+".
    const bool plus = text.starts_with('+');
    const auto digits = plus || text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return 0;
    if (plus) text.remove_prefix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Digits too many for 64 bits pass the test above and are caught here, where from_chars
    // reports them as out of range.
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return n;
}

// "res.body.items[0]" becomes "$.items[0]". The character after the first eight must be a dot or a
// bracket, so "res.bodyText" isn't taken for a path.
std::optional<std::string> bru_body_path(std::string_view raw) {
    auto t = trim_unicode_space(raw);
    if (t == "res.body") return "$";
    if (t.starts_with("res.body") && t.size() > 8 && (t[8] == '.' || t[8] == '[')) return "$" + std::string(t.substr(8));
    return std::nullopt;
}

// Accepts the dotted form and the bracketed one with either kind of quote: res.headers.etag and
// res.headers["etag"] both give "etag".
std::optional<std::string> bru_header_name(std::string_view raw) {
    auto t = trim_unicode_space(raw);
    if (!t.starts_with("res.headers") || t.size() == 11) return std::nullopt;
    auto rest = t.substr(11);
    std::string_view name;
    if (rest.starts_with('.')) name = rest.substr(1);
    else if (rest.size() >= 4 && ((rest.starts_with("[\"") && rest.ends_with("\"]")) || (rest.starts_with("['") && rest.ends_with("']")))) {
        name = rest.substr(2, rest.size() - 4);
    }
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Skips the six characters of "@file(" and reads up to the first closing bracket; what follows it
// is ignored. Without a closing bracket the value isn't a file.
std::optional<std::string> bru_file_path(std::string_view raw) {
    auto t = trim_unicode_space(raw);
    if (!t.starts_with("@file(")) return std::nullopt;
    auto close = t.find(')', 6);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(6, close - 6));
}

// Builds one check from an assertion: the key names what to look at, and the value holds an
// operator and what to expect. If either part has no counterpart, a warning is added and nothing
// returned, so a null result has already been reported.
std::optional<api::calls::Check> bru_assert_check(std::string_view expression, std::string_view value, bool enabled, CallsImport& im) {
    using namespace api::calls;
    auto e = trim_unicode_space(expression);
    CheckTarget target;
    // The exact names come first. Otherwise bru_body_path would turn a plain "res.body" into the
    // JSON path "$" instead of the whole body.
    if (e == "res.status") target = StatusTarget{};
    else if (e == "res.body") target = BodyTarget{};
    else if (e == "res.responseTime") target = DurationTarget{};
    else if (auto path = bru_body_path(e)) target = JsonTarget{*path};
    else if (auto header = bru_header_name(e)) target = HeaderTarget{*header};
    else {
        import_warn(im, fmt::format("The assertion on {} was left out: Quenlo can't check that.", e));
        return std::nullopt;
    }
    auto v = trim_unicode_space(value);
    // The first word is the operator and the rest the expected value: "eq 200" gives "eq" and
    // "200". Without a space the whole text is the operator, as with "isDefined", and expected
    // stays empty.
    auto space = v.find(' ');
    auto word = v.substr(0, space);
    std::string expected;
    if (space != std::string_view::npos) {
        auto rest = trim_unicode_space(v.substr(space + 1));
        while (rest.starts_with('"')) rest.remove_prefix(1);
        while (rest.ends_with('"')) rest.remove_suffix(1);
        expected = std::string(rest);
    }
    static const std::pair<std::string_view, CallCheckOp> ops[] = {
        {"eq", CallCheckOp::is},        {"neq", CallCheckOp::is_not},         {"lt", CallCheckOp::under},
        {"gt", CallCheckOp::over},      {"contains", CallCheckOp::contains}, {"isDefined", CallCheckOp::exists},
        {"matches", CallCheckOp::matches}};
    for (auto [name, op] : ops) {
        if (word == name) return Check{target, op, expected, enabled};
    }
    import_warn(im, fmt::format("The assertion {} {} was left out: Quenlo checks with is, is not, under, over, contains, "
                                "exists and matches.",
                                e, word));
    return std::nullopt;
}

// A vars:secret block is enough by itself. A meta block counts only beside a method, headers or
// auth block, as its name is too common to decide alone.
bool looks_like_bru_file(std::string_view text) {
    const auto blocks = split_bru_blocks(text);
    if (find_block(blocks, "vars:secret")) return true;
    if (!find_block(blocks, "meta")) return false;
    for (std::string_view name : {"get", "put", "post", "head", "patch", "trace", "delete", "options", "connect", "headers", "auth"}) {
        if (find_block(blocks, name)) return true;
    }
    return false;
}

// Tries the text as a request first and as an environment second, so a file with a method block is
// never read as an environment. A call takes its name from meta, then from the stem, then from the
// request itself.
Importing import_bru_file(const std::optional<std::string>& stem, std::string_view text) {
    const auto blocks = split_bru_blocks(text);
    CallsImport im;
    if (auto request = import_bru_request(blocks, im)) {
        std::string name = !request->name.empty() ? request->name : stem ? *stem : default_call_name(request->request);
        import_add_call(im, std::nullopt, name, std::move(request->request));
        return finish_import_summary(im);
    }
    if (blocks.empty() || (!find_block(blocks, "vars") && !find_block(blocks, "vars:secret"))) {
        return std::unexpected("This .bru file has no request in it (a get, post or other method block). Import the "
                               "collection's folder to bring in its folders too.");
    }
    auto vars = read_bru_vars(blocks);
    // Worked out before the variables are moved into the environment below.
    const bool secret = std::ranges::any_of(vars, [](const EnvVar& v) { return v.secret; });
    if (secret) import_warn(im, secrets_warning);
    write_imported_environment(im, stem.value_or("Bruno"), std::move(vars));
    return finish_import_summary(im);
}

// Imports a collection in steps that build on each other: the manifest and root folder, then the
// sub-folders with their settings, then the calls, then the environments. The file paths must be
// relative with "/" and sorted by bytes, because collection.bru is looked up by binary search. A
// file that can't be read ends the whole import with its error.
Importing import_bruno_folder(const std::filesystem::path& folder, const std::vector<std::string>& files) {
    std::uint64_t counter = 0;
    auto read = [&](const std::string& path) { return read_import_file(folder, path, counter); };
    auto manifest = read("bruno.json");
    if (!manifest) return std::unexpected(manifest.error());
    auto json = codec::read_json<Json>(*manifest);
    if (!json) {
        return std::unexpected(fmt::format("bruno.json doesn't read as JSON: {}. Fix it in Bruno, then import the folder again.",
                                           json.error().message()));
    }
    std::string collection = text_member(*json, "name").value_or("");
    if (trim_unicode_space(collection).empty()) collection = utf8_lossy(folder.filename().string());
    // A path that ends in a slash has an empty file name, so for "/work/shop/" the name "shop"
    // comes from the parent path.
    if (collection.empty()) collection = utf8_lossy(folder.parent_path().filename().string());
    if (collection.empty()) collection = "Bruno";
    CallsImport im;
    const auto root = import_add_folder(im, std::nullopt, collection);
    if (std::ranges::binary_search(files, std::string("collection.bru"))) {
        auto text = read("collection.bru");
        if (!text) return std::unexpected(text.error());
        import_bru_folder_settings(split_bru_blocks(*text), root, im);
    }
    struct FolderEntry {
        std::int64_t seq = 0;
        std::string name;
        std::optional<Blocks> blocks;
    };
    std::map<std::string, FolderEntry> table;
    auto is_bru = [](const std::string& p) { return p.ends_with(".bru"); };
    for (const auto& path : files) {
        if (!is_bru(path) || path.starts_with("environments/") || path.find('/') == std::string::npos) continue;
        // Adds each folder along the path: "a/b/c.bru" enters "a" and "a/b". Folders with no .bru
        // file anywhere below them never get here, and a folder met again keeps its first entry.
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            auto prefix = path.substr(0, slash);
            table.try_emplace(prefix, FolderEntry{0, std::string(prefix.substr(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/') + 1)), std::nullopt});
        }
    }
    for (const auto& path : files) {
        if (!path.ends_with("/folder.bru")) continue;
        // Only folders of requests are folders: environments/ holds environments.
        auto found = table.find(path.substr(0, path.size() - 11));
        if (found == table.end()) continue;
        auto text = read(path);
        if (!text) return std::unexpected(text.error());
        auto blocks = split_bru_blocks(*text);
        auto& entry = found->second;
        // Only a name that isn't empty replaces the one taken from the directory.
        if (auto name = read_bru_block(blocks, "meta", "name"); !name.empty()) entry.name = name;
        entry.seq = read_seq(read_bru_block(blocks, "meta", "seq"));
        entry.blocks = std::move(blocks);
    }
    std::vector<std::string> order;
    for (const auto& [path, entry] : table) order.push_back(path);
    std::ranges::stable_sort(order, [&](const std::string& a, const std::string& b) {
        // Depth comes first, so a parent is created before its children look up its key. Among
        // siblings seq decides, then the path.
        auto key = [&](const std::string& p) { return std::tuple(slashes(p), parent_of(p), table[p].seq, p); };
        return key(a) < key(b);
    });
    std::map<std::string, std::string> keys;
    for (const auto& path : order) {
        auto parent = keys.find(parent_of(path));
        // A top-level folder finds no parent in keys and goes under the collection's root.
        auto key = import_add_folder(im, parent == keys.end() ? root : parent->second, table[path].name);
        if (table[path].blocks) import_bru_folder_settings(*table[path].blocks, key, im);
        keys[path] = key;
    }
    struct Built {
        std::optional<std::string> folder;
        std::int64_t seq;
        std::string name;
        CallRequest request;
    };
    std::vector<Built> built;
    for (const auto& path : files) {
        if (!is_bru(path) || path == "collection.bru" || path.starts_with("environments/") || path.ends_with("/folder.bru")) continue;
        auto text = read(path);
        if (!text) return std::unexpected(text.error());
        auto request = import_bru_request(split_bru_blocks(*text), im);
        // A .bru file without a method block is no call and is passed over without a warning.
        if (!request) continue;
        std::optional<std::string> key;
        if (auto found = keys.find(parent_of(path)); found != keys.end() && path.find('/') != std::string::npos) key = found->second;
        std::string name = !request->name.empty() ? request->name : file_stem(path).value_or("");
        built.push_back({key, request->seq, std::move(name), std::move(request->request)});
    }
    // Puts calls that lie directly in the collection first, then groups the others by folder key
    // and orders each group by seq. The sort is stable, so calls with equal seq stay in the order
    // of their paths.
    std::ranges::stable_sort(built, [](const Built& a, const Built& b) {
        return std::tuple(a.folder.has_value(), a.folder.value_or(""), a.seq) <
               std::tuple(b.folder.has_value(), b.folder.value_or(""), b.seq);
    });
    for (auto& call : built) import_add_call(im, call.folder ? call.folder : root, call.name, std::move(call.request));
    bool secret = false;
    for (const auto& path : files) {
        if (!path.starts_with("environments/") || !is_bru(path)) continue;
        auto text = read(path);
        if (!text) return std::unexpected(text.error());
        auto vars = read_bru_vars(split_bru_blocks(*text));
        // Remembers a secret from any environment, so that the warning is added once after the
        // loop and not once per file.
        secret = secret || std::ranges::any_of(vars, [](const EnvVar& v) { return v.secret; });
        write_imported_environment(im, file_stem(path).value_or(""), std::move(vars));
    }
    if (secret) import_warn(im, secrets_warning);
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
