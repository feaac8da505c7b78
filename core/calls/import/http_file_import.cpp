// .http and .rest request files: requests between "###" lines, with comments, "@name" names and
// file variables.

#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"

namespace wyvel::call_import {
namespace {

const std::string scripts_warning =
    "Response handlers and pre-request scripts were left out: Quenlo doesn't run scripts. Use checks and kept values instead.";
const std::string variables_warning = "File variables were left out: put the calls in a folder to keep them.";

// The words are views into `text`, so they are valid only as long as its storage. Runs of spaces
// give no empty words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto space = unicode_space_at(text, pos)) {
            pos += space;
            continue;
        }
        auto start = pos;
        while (pos < text.size() && unicode_space_at(text, pos) == 0) next_scalar(text, pos);
        words.push_back(text.substr(start, pos - start));
    }
    return words;
}

bool has_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size(); next_scalar(text, pos)) {
        if (unicode_space_at(text, pos)) return true;
    }
    return false;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        auto space = unicode_space_at(text, 0);
        if (space == 0) break;
        text.remove_prefix(space);
    }
    return text;
}

bool is_method(std::string_view word) {
    for (std::string_view m : {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS", "CONNECT"}) {
        if (word == m) return true;
    }
    return false;
}

std::string joined_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty()) out += ' ';
        out.append(words[i]);
    }
    return out;
}

// One stretch of lines between "###" separators. The lines are views into the file's text, which
// must outlive the block.
struct Block {
    std::optional<std::string> name;
    std::vector<std::string_view> lines;
};

// Reads "@host = shop.test" as the name "host" and the value "shop.test". Only the first "="
// splits, so a value may hold more of them. A name that is empty or has a space inside makes the
// line no variable at all.
std::optional<CallPair> parse_rest_var_line(std::string_view line) {
    auto t = trim_unicode_space(line);
    if (!t.starts_with('@')) return std::nullopt;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto name = trim_unicode_space(t.substr(1, eq - 1));
    if (name.empty() || has_space(name)) return std::nullopt;
    return new_enabled_pair(name, trim_unicode_space(t.substr(eq + 1)));
}

// Walks the lines once through three sections: before the request line, headers, body. The section
// only moves forward, so a block gives at most one call. Variables found before the request line
// go to `file_vars`, which all blocks of the file share.
void import_block(CallsImport& im, const FolderKey& folder, const Block& block, std::vector<CallPair>& file_vars) {
    enum class Section { before, headers, body } section = Section::before;
    bool skipping = false;
    std::optional<CallRequest> request;
    std::optional<std::string> pending_name;
    std::vector<std::string_view> body;
    for (auto raw : block.lines) {
        auto t = trim_unicode_space(raw);
        if (skipping) {
            // The line that closes a script is dropped with it, even if more text follows the
            // "%}".
            if (raw.find("%}") != std::string_view::npos) skipping = false;
            continue;
        }
        const bool headers = section == Section::headers;
        if (!headers) {
            if (t.starts_with("> {%") || t.starts_with("< {%")) {
                import_warn(im, scripts_warning);
                // The search starts after the four opening characters. A script that closes on its
                // own line must not start skipping, or the lines after it would be lost.
                if (t.substr(4).find("%}") == std::string_view::npos) skipping = true;
                continue;
            }
            if (t.starts_with("> ")) {
                import_warn(im, scripts_warning);
                continue;
            }
            if (t.starts_with(">> ") || t.starts_with("<> ")) continue;
        }
        if (section == Section::before) {
            if (t.empty()) continue;
            auto start = trim_start(raw);
            if (start.starts_with("//") || start.starts_with('#')) {
                auto comment = trim_unicode_space(start.substr(start.starts_with("//") ? 2 : 1));
                // "# @name = login" and "// @name login" both give "login": the loop strips any
                // mix of "=" and spaces after the tag. A later @name before the request line
                // replaces an earlier one.
                if (comment.starts_with("@name")) {
                    auto rest = comment.substr(5);
                    while (!rest.empty() && (rest.front() == '=' || rest.front() == ' ')) rest.remove_prefix(1);
                    auto name = trim_unicode_space(rest);
                    if (!name.empty()) pending_name = std::string(name);
                }
                continue;
            }
            if (auto var = parse_rest_var_line(raw)) {
                file_vars.push_back(std::move(*var));
                continue;
            }
            auto words = split_words(t);
            std::size_t end = words.size();
            // A trailing "HTTP/1.1" is dropped only if another word is left to be the address.
            if (end >= 2) {
                auto last = ascii_upper(words.back());
                if (last.size() >= 5 && last.starts_with("HTTP/")) --end;
            }
            const auto first = ascii_upper(words.front());
            if (is_method(first) && end >= 2) request = new_call_request(first, joined_words(words, 1, end));
            else request = new_call_request("GET", joined_words(words, 0, end));
            section = Section::headers;
            continue;
        }
        if (section == Section::headers) {
            if (t.empty()) {
                section = Section::body;
                continue;
            }
            if ((raw.starts_with(' ') || raw.starts_with('\t')) && (t.starts_with('?') || t.starts_with('&'))) {
                request->url.append(t);
                continue;
            }
            auto start = trim_start(raw);
            // Comments are dropped among the headers, but once the body starts such lines are
            // content and stay.
            if (start.starts_with("//") || start.starts_with('#')) continue;
            if (auto colon = t.find(':'); colon != std::string_view::npos) {
                auto name = trim_unicode_space(t.substr(0, colon));
                if (!name.empty() && !has_space(name)) {
                    request->headers.push_back(new_enabled_pair(name, trim_unicode_space(t.substr(colon + 1))));
                    continue;
                }
            }
            // A line that can't be a header starts the body even without a blank line, and is kept
            // as the body's first line.
            section = Section::body;
            body.push_back(raw);
            continue;
        }
        body.push_back(raw);
    }
    // A block with only comments or variables gives no call, but the variables it added to
    // `file_vars` remain.
    if (!request) return;
    while (!body.empty() && trim_unicode_space(body.back()).empty()) body.pop_back();
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i) text += '\n';
        text.append(body[i]);
    }
    auto type = std::ranges::find_if(request->headers, [](const CallPair& h) { return calls::iequals(h.name, "x-request-type"); });
    auto body_text = trim_unicode_space(text);
    // The header only marks the body as GraphQL, so it is removed rather than sent. Erasing
    // invalidates `type`, which must not be used after that.
    if (type != request->headers.end() && calls::iequals(type->value, "graphql")) {
        std::erase_if(request->headers, [](const CallPair& h) { return calls::iequals(h.name, "x-request-type"); });
        // The first blank line splits the query from its variables. Looking for "\n\n" is enough
        // because the body was joined with plain newlines from lines already stripped of their
        // carriage returns.
        auto split = text.find("\n\n");
        if (split == std::string::npos) request->body = api::calls::GraphqlBody{trimmed(text), ""};
        else request->body = api::calls::GraphqlBody{trimmed(text.substr(0, split)), trimmed(text.substr(split + 2))};
    } else if (body_text.starts_with("< ") && body_text.find('\n') == std::string_view::npos) {
        request->body = api::calls::FileBody{trimmed(body_text.substr(2))};
    } else {
        std::optional<std::string> content_type;
        for (const auto& h : request->headers) {
            if (calls::iequals(h.name, "content-type")) {
                content_type = h.value;
                break;
            }
        }
        // Moving `text` leaves `body_text` pointing at storage it no longer owns, so nothing after
        // this may read it.
        request->body = body_kind_of_content(content_type, std::move(text));
    }
    scan_request_dynamic_vars(*request);
    // The title on the "###" line wins over @name, and a default made from the request comes last.
    // The name has to be settled before the request is moved into the import.
    std::string name = block.name ? *block.name : pending_name ? *pending_name : default_call_name(*request);
    import_add_call(im, folder, name, std::move(*request));
}

} // namespace

void import_rest_file(CallsImport& im, const FolderKey& folder, std::string_view text) {
    // Starts with one unnamed block, so requests ahead of the first "###" line are kept.
    std::vector<Block> blocks(1);
    std::size_t start = 0;
    // `<=` lets a text that ends in a newline yield one last empty line; the break below ends the
    // loop there.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("###")) {
            auto name = trim_unicode_space(line.substr(3));
            while (name.starts_with('#')) name.remove_prefix(1);
            name = trim_unicode_space(name);
            blocks.push_back({name.empty() ? std::nullopt : std::optional<std::string>(name), {}});
        } else {
            blocks.back().lines.push_back(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<CallPair> vars;
    // Blocks are read in file order into one list, so variables written between later requests
    // belong to the whole file as well.
    for (const auto& block : blocks) import_block(im, folder, block, vars);
    keep_last_per_name(vars);
    if (vars.empty()) return;
    // Variables need a folder to live in. Without one they are dropped and the import says so.
    if (folder) import_set_folder_settings(im, *folder, std::nullopt, {}, std::move(vars));
    else import_warn(im, variables_warning);
}

bool has_rest_variables(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (parse_rest_var_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
            return true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

Importing import_http_file(const std::optional<std::string>& stem, std::string_view text) {
    CallsImport im;
    FolderKey folder;
    // The folder has to exist before the calls are added to it, so the text is scanned for
    // variables ahead of the real parse. Without variables the calls go in with no folder.
    if (has_rest_variables(text)) folder = import_add_folder(im, std::nullopt, stem.value_or("HTTP file"));
    import_rest_file(im, folder, text);
    if (im.calls.empty()) {
        return std::unexpected("This .http file has no requests in it. Add a line like GET http://shop.test/api/users, then "
                               "import it again.");
    }
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
