/*
 * Keeps a site's calls, folders and environments as a tree of YAML files, in both directions.
 * Going out, a collection becomes a list of planned paths and texts, which are compared with the
 * disk and with the digests recorded last before anything is written. Coming in, the tree is
 * parsed into a collection whose credentials are moved out before it replaces the site's in the
 * store. Digests, conflicts and the last error sit in one ProjectState per site, in a map under a
 * lock. Work is done on a copy that is put back afterwards, so the lock isn't held while calls
 * files are read or written.
 */
#include "core/calls/calls_project.hpp"

#include "core/calls/folder_listing.hpp"

#include "core/api/event.hpp"
#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/calls/sending/call_credentials.hpp"
#include "core/calls/call_text.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/calls_ops.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/folder_listing.hpp"
#include "core/codec/guarded_yaml.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/yaml_source.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/unique_fd.hpp"
#include "core/sites/site.hpp"
#include "core/sites/folders/site_files.hpp"
#include "core/sites/site_registry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace wyvel::calls {

// What collection.yml holds: the marker that a folder is a calls folder, and the name of the site
// it was written for. The calls themselves are in the other files.
struct CollectionFile {
    std::uint64_t version = 1;
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(CollectionFile, (), (version, site))

struct FolderFile {
    // The parent isn't a member, as the directory the file lies in says it. Moving a directory by
    // hand therefore moves the folder in the collection, while the id written here lets it stay
    // the same folder.
    std::string id;
    std::string name;
    std::int64_t sort = 0;
    Auth auth;
    std::vector<CallPair> headers;
    std::vector<CallPair> vars;
    bool operator==(const FolderFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(FolderFile, (), (id, name, sort, auth, headers, vars))

struct CallFile {
    // As with folders, the holder is told by the place of the file and not by a member, so a call
    // file moved to another directory belongs to that directory's folder at the next read.
    std::string id;
    std::string name;
    std::int64_t sort = 0;
    CallRequest request;
    bool operator==(const CallFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallFile, (), (id, name, sort, request))

struct EnvironmentFile {
    // There is no sort here, so environments are put in the order of their ids when read. A secret
    // variable keeps its entry in the file, but its value is emptied both when writing and when
    // reading.
    std::string id;
    std::string name;
    std::vector<EnvVar> vars;
};
BOOST_DESCRIBE_STRUCT(EnvironmentFile, (), (id, name, vars))

} // namespace wyvel::calls

namespace wyvel::codec {
// These specialisations have to stand before the first code that encodes or decodes the structs,
// since a template can't be specialised after it has been used.
template <>
struct Options<calls::CollectionFile> {
    static constexpr FieldOption fields[] = {{.member = "site", .omit_default = true}};
};
template <>
struct Options<calls::FolderFile> {
    // Members at their default stay out of the text, so a plain folder's file is little more than
    // its name and sort. The id may be missing in a file written by hand; reading then derives one
    // from the path.
    static constexpr FieldOption fields[] = {{.member = "id", .omit_default = true},
                                             {.member = "auth", .omit_default = true},
                                             {.member = "headers", .omit_default = true},
                                             {.member = "vars", .omit_default = true}};
};
template <>
struct Options<calls::CallFile> {
    // The request is what makes a file a call, so it is the one member that has to be there. One
    // file that doesn't decode fails the read of the whole folder, with that file named in the
    // error.
    static constexpr FieldOption fields[] = {{.member = "id", .omit_default = true},
                                             {.member = "request", .required = true}};
};
template <>
struct Options<calls::EnvironmentFile> {
    static constexpr FieldOption fields[] = {{.member = "id", .omit_default = true}};
};
} // namespace wyvel::codec

namespace wyvel::calls {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;

// Caps on what one read takes in: the sum over the folder and the size of a single file. The sum
// is checked after each file is added, so texts held at once can pass it by at most one file's
// size.
constexpr std::uint64_t max_folder_bytes = 64ull << 20;
constexpr std::size_t max_calls_file_bytes = 4u << 20;

// `path` is shown to the user as given, so callers pass it relative to the calls folder where they
// can.
std::string link_outside(const std::string& path) {
    return fmt::format("{} links outside the folder. Replace the link with the file itself.", path);
}

// `error` is taken as a parameter because another system call may change errno before the message
// is built; callers that clean up first keep a copy of it.
std::string io_error(std::string_view action, const std::string& path, int error) {
    return fmt::format("Couldn't {} {}: {}. Check the folder exists and Quenlo can write to it.", action, path,
                       std::strerror(error));
}

std::unexpected<Error> not_calls_file(const std::string& rel, const std::string& reason) {
    return fail(fmt::format("{} isn't a calls file Quenlo can read: {}. Fix the file, or delete it.", rel, reason));
}

// One calls file of the folder as text, read no further than one byte past the cap.
Result<std::string> read_calls_file(const fs::path& folder, const std::string& rel) {
    // Opened in binary so that the digest is taken over the bytes as they are on disk.
    std::ifstream in(folder / rel, std::ios::binary);
    if (!in) return fail(io_error("read", rel, errno));
    // The extra byte tells a file of exactly 4,194,304 bytes, which passes, from a longer one: if
    // the buffer comes back with 4,194,305 bytes the file is over the cap, without asking for its
    // size first.
    std::string text(max_calls_file_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's eof and fail bits, which is the normal case
    // here. Just badbit means that reading failed, and gcount then gives the real length.
    if (in.bad()) return fail(io_error("read", rel, EIO));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_calls_file_bytes) return not_calls_file(rel, "it's bigger than 4 MB, more than Quenlo reads");
    // Bytes that aren't text failed to read; they say nothing about the file's YAML.
    if (!is_utf8(text)) return fail(io_error("read", rel, EILSEQ));
    return text;
}

// Whether a text can stand in YAML without quotes and still be read back as the same string. The
// test is narrower than YAML's own rules: `v1.2` and `/users/$id` pass, while `200`, `yes`, `a: b`
// and a text ending in a space are quoted.
bool plain_scalar(const std::string& text) {
    if (text.empty() || text.size() > 200) return false;
    // Words that YAML readers may take for a boolean or null. They are compared in lower case, so
    // `True` and `NO` are quoted as well.
    static const std::set<std::string> reserved = {"true", "false", "null", "yes", "no", "on", "off", "~", "y", "n"};
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (reserved.contains(lower)) return false;
    const char first = text.front();
    // Demanding a letter, `_` or `/` in front rules out numbers, dates, the `- ` of a list and the
    // signs YAML gives a meaning at the start of a value.
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_' || first == '/')) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.' || c == '/' || c == ' ' || c == '$';
        if (!ok) return false;
    }
    // A space inside is fine, but one at the end would be dropped when the plain text is read
    // back.
    return text.back() != ' ';
}

// Tabs count as printable here, though line breaks don't; scalar() turns texts with tabs away on
// its own.
bool printable(std::string_view text) {
    return is_utf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Texts that would read as something else (200, true) or need quoting for their characters go in
// single quotes; only what has control characters takes JSON's double-quoted form, YAML's too.
std::string scalar(const nlohmann::ordered_json& value) {
    // The first form that fits wins: plain, single-quoted, then JSON. For example `login` stays as
    // it is, `200` becomes `'200'` and a text with a tab becomes a double-quoted one with `\t`.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (plain_scalar(text)) return text;
        if (printable(text) && text.find('\t') == std::string::npos) {
            std::string out = "'";
            // Inside single quotes the quote itself is the one character to escape, by doubling
            // it: `it's` becomes `'it''s'`.
            for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        }
    }
    // Numbers, booleans and null come here too and are written as JSON writes them. The replace
    // handler puts a replacement character in for bytes that aren't UTF-8, where the default
    // handler would throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A text of several lines as a literal block, so a body or a doc reads line by line in the file;
// none when the text can't be one.
std::optional<std::string> literal_block(const nlohmann::ordered_json& value, const std::string& pad) {
    // Returning none sends the value back to emit(), which then writes it on one line. Texts of
    // nothing but line breaks, texts with control characters other than tab and line break, and
    // invalid UTF-8 take that way.
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.find_first_not_of('\n') == std::string::npos || text.find('\n') == std::string::npos || !is_utf8(text) ||
        std::any_of(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
        })) {
        return std::nullopt;
    }
    // The count of line breaks at the end picks the block's sign, which tells a reader how many to
    // give back: none is `|-`, exactly one is plain `|`, and two or more is `|+`.
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    std::string out = "|";
    // A first line that begins with a space or a tab would set the block's indentation.
    if (text.front() == ' ' || text.front() == '\t' || text.front() == '\n') out += "2";
    // With `a\nb` the header is `|-`, with `a\nb\n` it is `|`, and with `a\nb\n\n` it is `|+`. A
    // wrong sign would change the text by a line break at each trip through the file.
    out += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    out += "\n";
    // One closing line break is taken off because the loop ends each line, the last included, with
    // its own. For `a\nb\n\n` the body is `a\nb\n`, which gives the lines `a`, `b` and an empty
    // one.
    const std::string body = text.substr(0, text.size() - std::min<std::size_t>(trailing, 1));
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = body.find('\n', start);
        const auto line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty line gets no padding, so no trailing spaces land in the file; YAML reads it as
        // an empty line of the block all the same. The others stand two columns in from their key,
        // which is what the `2` in the header states.
        out += line.empty() ? "\n" : pad + "  " + line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Empty objects and arrays count as leaves because block style has no way to write them: with
// nothing below the key, a reader would see null.
bool is_leaf(const nlohmann::ordered_json& value) {
    return !(value.is_object() || value.is_array()) || value.empty();
}

std::string leaf(const nlohmann::ordered_json& value) {
    if (value.is_object()) return "{}";
    if (value.is_array()) return "[]";
    return scalar(value);
}

// Appends `value` in block style with every line `indent` spaces in. It calls itself for nested
// objects and arrays; a bare scalar or an empty container at the top adds nothing, since leaves
// are written by the level above them.
void emit(std::string& out, const nlohmann::ordered_json& value, std::size_t indent) {
    const std::string pad(indent, ' ');
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Keys go through scalar() as values do, so a key such as `on` or `200` is quoted and
            // stays a string.
            out += pad + scalar(it.key()) + ":";
            if (auto block = literal_block(it.value(), pad)) {
                out += " " + *block;
            } else if (is_leaf(it.value())) {
                out += " " + leaf(it.value()) + "\n";
            } else {
                out += "\n";
                // A list sits at the same column as its key, its dashes marking it as nested,
                // while an object goes two further in. So `headers:` is followed by `- name: ...`
                // with no extra indentation.
                emit(out, it.value(), it.value().is_array() ? indent : indent + 2);
            }
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (is_leaf(item)) {
                out += pad + "- " + leaf(item) + "\n";
            } else {
                // The item's first line goes beside the dash, the rest lines up under it.
                std::string inner;
                // The item is written at the column where its text starts after the dash, then the
                // first line's `indent + 2` spaces are cut off and `pad + "- "`, which is just as
                // wide, takes their place. Later lines already stand in the right column.
                emit(inner, item, indent + 2);
                out += pad + "- " + inner.substr(indent + 2);
            }
        }
    }
}

using Fd = platform::UniqueFd;

// Splits at slashes and drops empty parts and `.`, so `./calls//auth/` gives `calls` and `auth`. A
// `..` is kept as a part; check_calls_folder_path has refused it in a site's folder setting before
// it gets here.
std::vector<std::string> parts_of(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// The directory `rel` below the site's folder, opened component by component without following
// a link; made when `create`. A failure that isn't a link's names `named`, as the step that
// needed the directory names its file; a link below the first `own_from` parts is named from there.
Result<Fd> open_inside(const fs::path& site_folder, const std::vector<std::string>& rel, std::size_t own_from,
                       bool create, std::string_view action, const std::string& named, bool* missing = nullptr) {
    // Each step opens the next directory relative to the one already held. A directory swapped for
    // a link between two steps can't lead the walk elsewhere, which opening one long path could
    // allow.
    Fd dir(::open(site_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(io_error("read", site_folder.string(), errno));
    std::size_t start = 0;
    // The calls folder may itself be a link the folder check let in: one into the site is taken
    // as the folder it points at; below it no link is followed.
    if (own_from > 0) {
        fs::path own = site_folder;
        for (std::size_t at = 0; at < own_from && at < rel.size(); ++at) own /= rel[at];
        std::error_code ec;
        std::error_code root_ec;
        const auto real = fs::canonical(own, ec);
        const auto root = fs::canonical(site_folder, root_ec);
        // Paths are compared part by part, so `/srv/site2` isn't taken as lying inside
        // `/srv/site`. When the calls folder doesn't exist yet or resolves to somewhere outside,
        // nothing is opened here and the walk below begins at the site's folder, where it creates
        // the parts or refuses the link.
        if (!ec && !root_ec && std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first == root.end()) {
            Fd opened(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (opened) {
                dir = std::move(opened);
                start = own_from;
            }
        }
    }
    std::string shown;
    for (std::size_t at = start; at < rel.size(); ++at) {
        const auto& part = rel[at];
        // Names in messages start over at the calls folder: with `calls` as the base and a link at
        // `auth`, the user reads `auth` and not `calls/auth`.
        if (at == own_from && own_from > 0) shown.clear();
        shown += (shown.empty() ? "" : "/") + part;
        int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST isn't a failure, since another process may have made the directory in
            // between. The open that follows settles whether it is one that can be used.
            if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return fail(io_error(action, named, errno));
            next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // The error is kept before fstatat, which may overwrite errno.
            const int error = errno;
            if (error == ENOENT && missing) *missing = true;
            struct stat entry {};
            // Opening a link with these flags gives ELOOP or ENOTDIR depending on the system, and
            // a plain file in the way gives ENOTDIR too. Looking at the entry itself tells the two
            // apart, so the link's message is given for links alone.
            if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dir.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(entry.st_mode)) {
                return fail(link_outside(shown));
            }
            return fail(io_error(action, named, error));
        }
        dir = Fd(next);
    }
    return dir;
}

// Puts a file in place by writing a temporary one beside it and renaming that over the name, so a
// reader sees the old text or the new one and not a half of it. The text is synced before the
// rename. A link standing at `name` is replaced itself, and what it points at stays untouched.
Status write_at(int dir, const std::string& name, const std::string& text, const std::string& shown) {
    const std::string temp = "." + name + ".tmp";
    ::unlinkat(dir, temp.c_str(), 0);
    // O_EXCL demands that the temporary file be new, which is why a leftover from a broken run is
    // removed first. O_NOFOLLOW keeps a link planted under that name from being written through.
    Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) return fail(io_error("write", shown, errno));
    std::size_t done = 0;
    // A single write may take just a part of the text, so the loop goes on from where the last one
    // ended.
    while (done < text.size()) {
        const auto n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n <= 0) {
            // Kept before the cleanup, since unlinkat may set errno anew and the message would
            // then name the wrong cause.
            const int e = errno;
            ::unlinkat(dir, temp.c_str(), 0);
            return fail(io_error("write", shown, e));
        }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(file.get());
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return fail(io_error("write", shown, e));
    }
    return {};
}

// A path below the calls folder taken apart: `auth/login.yml` becomes the directory parts `auth`
// and the name `login.yml`. A file at the top has no directory parts.
struct Split {
    std::vector<std::string> dir;
    std::string name;
};
// `rel` must have at least one part, as the last one is taken as the name without a check. Planned
// and listed paths both do.
Split split_path(const std::string& rel) {
    auto parts = parts_of(rel);
    Split out;
    out.name = parts.back();
    parts.pop_back();
    out.dir = std::move(parts);
    return out;
}

// The calls files of the folder's listing by their digests: what a folder holds when its own
// content is taken as what Quenlo wrote. Hidden folders and node_modules are never listed, so a
// write over the folder never deletes what they hold.
Result<std::map<std::string, std::string>> folder_digests(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // A folder that isn't there holds no files, which is an answer and not an error: everything
    // recorded for it then shows up as deleted.
    if (ec || !fs::exists(status)) return out;
    auto listed = list_folder_files(folder);
    if (!listed) return fail(listed.error());
    for (const auto& rel : *listed) {
        if (!rel.ends_with(".yml") && !rel.ends_with(".yaml")) continue;
        std::ifstream in(folder / rel, std::ios::binary);
        if (!in) return fail(io_error("read", rel, errno));
        std::string text{std::istreambuf_iterator<char>(in), {}};
        if (in.bad()) return fail(io_error("read", rel, EIO));
        // The key is the path relative to the folder, the same form that PlannedFile uses, so both
        // can be looked up in one map.
        out[rel] = calls_file_digest(text);
    }
    return out;
}

// Writes the plan below the calls folder against the digests of what Quenlo wrote last. A file
// changed, added or deleted on disk since refuses the whole write, named in the conflicts, before
// anything is touched. With `overwrite` the folder's own content counts as written, so every
// changed file is written over and every calls file the plan doesn't hold goes.
Status write_plan(const fs::path& site_folder, const std::string& calls_text, const std::vector<PlannedFile>& plan,
                  ProjectState& state, bool overwrite) {
    const auto base = parts_of(calls_text);
    // `own` decides what counts as the app's own content. Normally that is the record of the last
    // read or write; with `overwrite` it is whatever lies on disk now, so no file can differ from
    // it unless it changes during this call.
    auto own = overwrite ? folder_digests(state.folder) : Result<std::map<std::string, std::string>>(state.hashes);
    if (!own) return std::unexpected(std::move(own.error()));
    const auto& record = *own;
    // Turns a directory below the calls folder into one below the site's folder, which is where
    // open_inside starts. With an empty `calls_text`, as in an export, the two are the same.
    auto below = [&](const std::vector<std::string>& dir) {
        auto rel = base;
        rel.insert(rel.end(), dir.begin(), dir.end());
        return rel;
    };
    // The file's text now; none when it (or a folder on its way) isn't there.
    auto read_now = [&](const std::string& path) -> Result<std::optional<std::string>> {
        const auto where = split_path(path);
        bool missing = false;
        auto dir = open_inside(site_folder, below(where.dir), base.size(), false, "read", (state.folder / path).string(), &missing);
        if (!dir) {
            // A missing directory on the way means the file is missing too, and that is an answer
            // the comparison needs. Other failures stop the write before anything is touched.
            if (missing) return std::optional<std::string>();
            return std::unexpected(std::move(dir.error()));
        }
        Fd file(::openat(dir->get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file && errno == ELOOP) {
            // A link to a calls file in the folder reads as that file (the write then puts a file in
            // its place); a broken one is as good as missing.
            std::error_code ec;
            const auto target = fs::canonical(state.folder / path, ec);
            if (ec) return std::optional<std::string>();
            const auto root = fs::canonical(state.folder, ec);
            // The link's target has to lie inside the calls folder after all links are resolved;
            // one that leads out is refused and named.
            if (ec || std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end()) {
                return fail(link_outside(path));
            }
            file = Fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        }
        if (!file) {
            if (errno == ENOENT) return std::optional<std::string>();
            return fail(io_error("read", (state.folder / path).string(), errno));
        }
        std::string out;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) return fail(io_error("read", (state.folder / path).string(), errno));
        return std::optional<std::string>(std::move(out));
    };
    // Nothing is changed on disk until these lists are complete. `next` becomes the new record
    // once the whole plan is carried out.
    std::map<std::string, std::string> next;
    std::vector<const PlannedFile*> to_write;
    std::vector<std::string> to_delete;
    std::vector<std::string> conflicts;
    for (const auto& file : plan) {
        const auto wanted = calls_file_digest(file.text);
        next[file.path] = wanted;
        auto current = read_now(file.path);
        if (!current) return std::unexpected(std::move(current.error()));
        const auto known = record.find(file.path);
        if (!*current) {
            // A planned file that is gone but was recorded was deleted by someone, so it isn't
            // brought back without asking. One with no record is simply new.
            if (known != record.end()) conflicts.push_back(file.path);  // deleted since
            else to_write.push_back(&file);
            continue;
        }
        const auto now = calls_file_digest(**current);
        // The disk already holds the wanted text, so there is nothing to write and no conflict,
        // even if the record says otherwise. A person and the app having made the same change ends
        // here.
        if (now == wanted) continue;
        // Three digests meet: recorded, on disk and wanted. With recorded A, disk A and wanted B
        // the file is written; with recorded A, disk C and wanted B it is a conflict. When nothing
        // is recorded at all, a file at a planned path is written over.
        if (record.empty() || (known != record.end() && known->second == now)) to_write.push_back(&file);
        else conflicts.push_back(file.path);
    }
    // Files the app once wrote or read that the plan no longer holds, such as those of a deleted
    // or renamed call. An unchanged one goes, one edited since is a conflict, and one already gone
    // needs nothing.
    for (const auto& [path, digest] : record) {
        if (next.contains(path)) continue;
        auto current = read_now(path);
        if (!current) return std::unexpected(std::move(current.error()));
        if (!*current) continue;
        if (calls_file_digest(**current) == digest) to_delete.push_back(path);
        else conflicts.push_back(path);
    }
    // Conflicts are reported in the state and the call still returns success, so a caller has to
    // look at `state.conflicts` as well. The recorded digests stay as they were, which keeps the
    // same files in conflict until a choice is made.
    if (!conflicts.empty()) {
        std::sort(conflicts.begin(), conflicts.end());
        state.conflicts = std::move(conflicts);
        return {};
    }
    std::sort(to_write.begin(), to_write.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
    for (const auto* file : to_write) {
        const auto where = split_path(file->path);
        auto dir = open_inside(site_folder, below(where.dir), base.size(), true, "write", file->path);
        if (!dir) return std::unexpected(std::move(dir.error()));
        // A failure here leaves the files written so far and the old record. Trying again with the
        // same plan is harmless, as those files then match the wanted digest and are skipped.
        if (auto written = write_at(dir->get(), where.name, file->text, file->path); !written) {
            return written;
        }
    }
    // Deleting comes after writing, so a renamed call has its new file on disk before the old one
    // goes.
    for (const auto& path : to_delete) {
        const auto where = split_path(path);
        bool missing = false;
        auto dir = open_inside(site_folder, below(where.dir), base.size(), false, "delete", path, &missing);
        if (!dir) {
            if (missing) continue;
            return std::unexpected(std::move(dir.error()));
        }
        // ENOENT means someone else deleted the file since it was looked at, which is the result
        // wanted here.
        if (::unlinkat(dir->get(), where.name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(io_error("delete", path, errno));
        }
        // Folders the file leaves empty go too, up to the calls folder and never past it.
        for (auto parts = where.dir; !parts.empty(); parts.pop_back()) {
            const auto name = parts.back();
            auto parent = open_inside(site_folder, below({parts.begin(), parts.end() - 1}), base.size(), false, "delete", path);
            // Removing a directory that still holds something fails, and that failure is what ends
            // the climb. For `a/b/get.yml` it tries `a/b`, then `a`, and the calls folder itself
            // is not among the parts.
            if (!parent || ::unlinkat(parent->get(), name.c_str(), AT_REMOVEDIR) != 0) break;
        }
    }
    // Reached when every write and delete went through, so the record matches the disk and older
    // conflicts and errors no longer hold.
    state.conflicts.clear();
    state.hashes = std::move(next);
    state.error.reset();
    return {};
}

// Gives back a copy of the site, which stays usable when the registry changes afterwards. None
// covers both an unknown name and a registry without a snapshot.
std::optional<sites::Site> find_site(const engine::Engine& engine, std::string_view name) {
    auto sites = sites::sites_snapshot(engine);
    if (!sites) return std::nullopt;
    for (const auto& site : *sites) {
        if (site.name == name) return site;
    }
    return std::nullopt;
}

template <class T>
std::string text_of(const T& record) {
    return yaml_text(codec::encode_json(record));
}

// A text whose alphabetical order is the order by sort, then by id number, then by the id itself.
// Flipping the top bit maps signed numbers onto unsigned ones in the same order: -1 becomes
// 9223372036854775807 and 0 becomes 9223372036854775808. Padding to 20 digits, the length of the
// largest 64-bit number, makes comparing texts the same as comparing numbers.
std::string order_key(std::int64_t sort, const std::string& id) {
    return fmt::format("{:020}{:020}{}", static_cast<std::uint64_t>(sort) ^ (1ull << 63), id_number(id), id);
}

// The first user of a slug gets it bare and later ones get a number: `login`, `login-2`,
// `login-3`. The name is entered in `taken`, so the order of the calls decides who gets which.
std::string unique_name(const std::string& slug, std::set<std::string>& taken) {
    std::string name = slug;
    for (int n = 2; taken.contains(name); ++n) name = fmt::format("{}-{}", slug, n);
    taken.insert(name);
    return name;
}

} // namespace

std::string yaml_text(const nlohmann::ordered_json& value) {
    std::string out;
    emit(out, value, 0);
    return out;
}

// Makes a file name of lower-case ASCII letters, digits and single dashes out of any name: `Café
// au Lait!` becomes `cafe-au-lait`. Different names can give the same slug, which is why the
// planner passes the result through unique_name.
std::string name_slug(std::string_view name) {
    std::string slug;
    auto dash = [&] {
        // Adding a dash just after something else keeps runs of other characters down to one dash
        // and lets no name begin with one.
        if (!slug.empty() && slug.back() != '-') slug += '-';
    };
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = next_scalar(name, pos);
        std::string_view folded;
        // Accented letters of the Latin-1 range are folded to their base letters, so `ü` gives `u`
        // and `ß` gives `ss`. The blank entries fall through to the checks below and end as a
        // dash, like any other character outside ASCII letters and digits.
        if (c >= 0xC0 && c <= 0xFF) {
            static const char* table[64] = {"a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e",  "e", "i",
                                            "i", "i", "i", "",  "n", "o", "o",  "o", "o", "o", "",   "o", "u",
                                            "u", "u", "u", "y", "",  "ss", "a", "a", "a", "a", "a",  "a", "ae",
                                            "c", "e", "e", "e", "e", "i",  "i", "i", "i", "",  "n",  "o", "o",
                                            "o", "o", "o", "",  "o", "u",  "u", "u", "u", "y", "",   "y"};
            folded = table[c - 0xC0];
        }
        if (!folded.empty()) {
            slug += folded;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else {
            dash();
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // The slug is plain ASCII by now, so cutting at 60 bytes can't split a character. The cut may
    // land right after a dash, hence the second trim. A name with nothing usable in it ends as
    // `untitled`.
    if (slug.size() > 60) slug.resize(60);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "untitled" : slug;
}

// Digest of the text with each CRLF read as LF, so a checkout that converts line endings doesn't
// look like an edit. A lone CR is kept and does count. Every digest that is recorded or compared
// comes from here; one made another way would turn each file into a conflict.
std::string calls_file_digest(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    const auto digest = sha256(text);
    return to_hex(digest);
}

// Checks the text first, for what could never be a path inside, and then the real place on disk,
// for links that lead out. The folder needn't exist yet. What comes back is the path as the user
// wrote it below the site's folder, not the resolved one.
Result<fs::path> check_calls_folder_path(const fs::path& site_folder, std::string_view text) {
    const auto refuse = [&] {
        return fail(fmt::format("{} isn't inside the site's folder. Pick a folder inside it, like calls.", text));
    };
    // Absolute paths in either slash style are out, and so is any colon, as in a drive letter.
    if (text.empty() || text.front() == '/' || text.front() == '\\' || text.find(':') != std::string_view::npos) {
        return refuse();
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto next = text.find_first_of("/\\", start);
        // Just a whole part equal to `..` is refused, with either slash as a separator, so a
        // folder called `a..b` is allowed.
        if (text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start) == "..") {
            return refuse();
        }
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
    std::error_code ec;
    const auto real_site = fs::canonical(site_folder, ec);
    if (ec) return fail(io_error("read", site_folder.string(), ec.value()));
    const auto joined = site_folder / fs::path(std::string(text));
    fs::path probe = joined;
    // Climbs to the nearest part that exists, as a path that isn't there can't be resolved.
    // symlink_status looks at a link itself, so a broken link counts as existing, stops the climb,
    // and is then refused because it can't be resolved.
    while (!fs::exists(fs::symlink_status(probe, ec)) && probe.has_parent_path() && probe != probe.parent_path()) {
        probe = probe.parent_path();
    }
    const auto real = fs::canonical(probe, ec);
    if (ec) return refuse();
    auto s = real_site.begin();
    auto r = real.begin();
    // The resolved path must begin with all the parts of the site's folder. Comparing parts and
    // not characters keeps a neighbour with a longer name out.
    for (; s != real_site.end(); ++s, ++r) {
        if (r == real.end() || *s != *r) return refuse();
    }
    return joined;
}

// Lays a collection out as paths and texts without touching the disk. The same collection gives
// the same plan, which matters because a name that moved between two runs would show up as one
// file deleted and another added.
std::vector<PlannedFile> plan_calls_folder(const SiteCalls& collection) {
    std::vector<PlannedFile> out;
    out.push_back({"collection.yml", text_of(CollectionFile{1, collection.site})});
    std::vector<const CallFolder*> folders;
    for (const auto& f : collection.folders) folders.push_back(&f);
    // Names are handed out in this order, so of two folders called Login the one that sorts first
    // gets `login` and the other `login-2`, whatever order the collection lists them in.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto* a, const auto* b) { return order_key(a->sort, a->id) < order_key(b->sort, b->id); });
    std::map<std::string, std::string> dirs;  // folder id -> directory
    // Reserved at the top because that directory holds the environment files: a folder called
    // Environments becomes `environments-2`, and its calls aren't read back as environments.
    std::map<std::string, std::set<std::string>> taken_dirs{{"", {"environments"}}};
    std::set<std::string> ids;
    for (const auto* f : folders) ids.insert(f->id);
    // A folder needs its parent's directory first, and the parent may come later in the list, so
    // the pass is repeated. Each round places at least one more level. The fixed count also ends
    // the loop when folders name each other as parents, since those can't be placed.
    for (int round = 0; round < 16; ++round) {
        for (const auto* f : folders) {
            if (dirs.contains(f->id)) continue;
            std::string parent;
            // A parent id that no folder of the collection has is ignored, which puts the folder
            // at the top.
            if (f->parent && ids.contains(*f->parent)) {
                auto it = dirs.find(*f->parent);
                if (it == dirs.end()) continue;
                parent = it->second;
            }
            const auto name = unique_name(name_slug(f->name), taken_dirs[parent]);
            dirs[f->id] = parent.empty() ? name : parent + "/" + name;
        }
    }
    for (const auto& f : collection.folders) {
        auto it = dirs.find(f.id);
        if (it == dirs.end()) continue;
        out.push_back({it->second + "/folder.yml", text_of(FolderFile{f.id, f.name, f.sort, f.auth, f.headers, f.vars})});
    }
    std::vector<const CallView*> calls;
    for (const auto& c : collection.calls) calls.push_back(&c);
    std::stable_sort(calls.begin(), calls.end(),
                     [](const auto* a, const auto* b) { return order_key(a->sort, a->id) < order_key(b->sort, b->id); });
    // `collection` and `folder` are names of the layout's own files. A call named Collection at
    // the top becomes `collection-2.yml`, since `collection.yml` would be taken for the marker
    // file.
    std::map<std::string, std::set<std::string>> taken_files{{"", {"collection", "folder"}}};
    for (const auto* c : calls) {
        std::string dir;
        if (c->folder) {
            // A call whose folder has no directory is planned at the top, so it is still written.
            if (auto it = dirs.find(*c->folder); it != dirs.end()) dir = it->second;
        }
        auto& taken = taken_files[dir];
        // Every directory may hold a folder.yml, so no call in it can have that name: one called
        // Folder gets `folder-2.yml`.
        taken.insert("folder");
        const auto name = unique_name(name_slug(c->name), taken);
        out.push_back({(dir.empty() ? "" : dir + "/") + name + ".yml", text_of(CallFile{c->id, c->name, c->sort, c->request})});
    }
    std::set<std::string> taken_envs;
    for (const auto& e : collection.environments) {
        auto vars = e.vars;
        for (auto& v : vars) {
            // The file says that the variable exists and is secret, and the value stays out of it.
            // The change is made on a copy, so the collection passed in isn't touched.
            if (v.secret) v.value.clear();
        }
        const auto name = unique_name(name_slug(e.name), taken_envs);
        out.push_back({"environments/" + name + ".yml", text_of(EnvironmentFile{e.id, e.name, std::move(vars)})});
    }
    // By path, so the plan's order doesn't hang on the kinds of records or on their sort values.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

namespace {

// A record's id: the file's own when it is free, else one made from the site and the file's path,
// the same at every read.
std::string derived_calls_id(char letter, std::string_view given, const std::string& site, const std::string& path,
                             std::set<std::string>& taken) {
    const std::string own(trim_unicode_space(given));
    // An id that was already taken isn't used twice: when a file is copied by hand, the one read
    // first keeps the id and the copy gets a derived one.
    if (!own.empty() && taken.insert(own).second) return own;
    std::string text = site + "/" + path;
    while (true) {
        const auto digest = sha256(text);
        std::uint64_t n = 0;
        // The digest's first eight bytes are read as one number, high byte first, and cut to at
        // most 12 digits, which gives ids such as `c-48213`.
        for (int i = 0; i < 8; ++i) n = (n << 8) | digest[static_cast<std::size_t>(i)];
        auto id = fmt::format("{}-{}", letter, n % 1'000'000'000'000ULL);
        if (taken.insert(id).second) return id;
        // On a clash the refused id goes into the next text to digest. The retry gives another
        // number, yet takes the same steps at the next read.
        text = id + "/" + path;
    }
}

} // namespace

// Reads in three steps: sort the files by their place, decode them into records, then order the
// records. The first file that can't be read or decoded ends it with an error. `hashes` is filled
// along the way, so callers should use it when the read succeeded.
Result<SiteCalls> read_calls_folder(const fs::path& folder, const std::string& site,
                                    std::map<std::string, std::string>& hashes) {
    SiteCalls out{site, {}, {}, {}};
    auto listed = list_folder_files(folder);
    if (!listed) return fail(listed.error());
    std::vector<std::string> files;
    for (auto& rel : *listed) {
        if (rel.ends_with(".yml") || rel.ends_with(".yaml")) files.push_back(std::move(rel));
    }
    auto stem = [](std::string name) {
        if (name.ends_with(".yaml")) name.resize(name.size() - 5);
        if (name.ends_with(".yml")) name.resize(name.size() - 4);
        return name;
    };
    auto joined = [](const std::vector<std::string>& parts, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
        return out;
    };

    // What each file is, by its place; files that are none of these stay out of the collection and
    // out of the hashes, so a write never takes them for its own.
    std::string collection_file;
    std::map<std::string, std::string> folder_files;  // directory -> its folder.yml
    std::set<std::string> dirs;
    std::vector<std::string> call_files;
    std::vector<std::string> environment_files;
    for (const auto& rel : files) {
        const auto where = split_path(rel);
        if (where.dir.empty() && where.name == "collection.yml") {
            collection_file = rel;
            continue;
        }
        // Only files directly in `environments` are environments. Anything deeper is left out, and
        // the directory doesn't become a folder of calls.
        if (!where.dir.empty() && where.dir[0] == "environments") {
            if (where.dir.size() == 1) environment_files.push_back(rel);
            continue;
        }
        if (where.name == "folder.yml") {
            if (where.dir.empty()) continue;
            folder_files.try_emplace(joined(where.dir, where.dir.size()), rel);
        } else {
            call_files.push_back(rel);
        }
        // Each directory on the way counts, so `a/b/get.yml` alone gives the folders `a` and
        // `a/b`, with no folder.yml needed in either.
        for (std::size_t depth = 1; depth <= where.dir.size(); ++depth) dirs.insert(joined(where.dir, depth));
    }

    std::map<std::string, std::string> texts;
    std::uint64_t bytes = 0;
    // Reads a file once and keeps its text, so the digest recorded is that of the very text that
    // gets decoded. The pointer stays valid because a std::map doesn't move its entries when
    // others are added.
    auto read_text = [&](const std::string& rel) -> Result<const std::string*> {
        auto [at, added] = texts.try_emplace(rel);
        if (added) {
            auto text = read_calls_file(folder, rel);
            if (!text) return std::unexpected(std::move(text.error()));
            at->second = std::move(*text);
            hashes[rel] = calls_file_digest(at->second);
            bytes += at->second.size();
            if (bytes > max_folder_bytes) {
                return fail(fmt::format("The calls files in {} add up to more than 64 MB, more than Quenlo reads. Move "
                                        "the biggest out of the folder, or pick the folder that holds just the calls.",
                                        folder.string()));
            }
        }
        return &at->second;
    };
    // `record` is replaced when all steps went through and is otherwise left as it was. The tree
    // is read under limits of its own before the typed decoding, and both kinds of failure name
    // the file.
    auto decode = [&]<class T>(const std::string& rel, T& record) -> Status {
        auto text = read_text(rel);
        if (!text) return std::unexpected(std::move(text.error()));
        auto tree = codec::read_yaml_tree(**text, codec::calls_folder_yaml_limits);
        if (!tree) return not_calls_file(rel, codec::yaml_alias_error_text(tree.error()));
        auto decoded = codec::decode_yaml<T>(*tree->root);
        if (!decoded) return not_calls_file(rel, decoded.error().detail());
        record = std::move(*decoded);
        return {};
    };
    // Only whose calls the folder holds is in it, and that is asked apart; its digest still counts,
    // so a later write knows whether it was changed on disk.
    if (!collection_file.empty()) {
        std::ifstream in(folder / collection_file, std::ios::binary);
        if (!in) return fail(io_error("read", collection_file, errno));
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (in.bad()) return fail(io_error("read", collection_file, EIO));
        hashes[collection_file] = calls_file_digest(text);
    }

    std::set<std::string> taken;
    std::map<std::string, std::string> dir_folder;  // directory -> folder id
    // In path order, so a folder's parent comes before it.
    for (const auto& dir : dirs) {
        FolderFile record;
        const auto file = folder_files.find(dir);
        if (file != folder_files.end()) {
            if (auto ok = decode(file->second, record); !ok) return std::unexpected(std::move(ok.error()));
        }
        const auto cut = dir.rfind('/');
        CallFolder f;
        // The derived id uses the folder.yml path even when there is no such file. Adding one
        // later without an id therefore doesn't change the folder's id or what refers to it.
        f.id = derived_calls_id('f', record.id, site, file != folder_files.end() ? file->second : dir + "/folder.yml", taken);
        f.site = site;
        // Looking the parent up can't fail: every directory above is in `dirs` too, and `a` sorts
        // before `a/b`.
        if (cut != std::string::npos) f.parent = dir_folder.at(dir.substr(0, cut));
        // A folder without a name of its own is called after the last part of its directory:
        // `auth/tokens` gives `tokens`.
        f.name = is_blank(record.name) ? dir.substr(cut == std::string::npos ? 0 : cut + 1) : record.name;
        f.sort = record.sort;
        f.auth = std::move(record.auth);
        f.headers = std::move(record.headers);
        f.vars = std::move(record.vars);
        dir_folder[dir] = f.id;
        out.folders.push_back(std::move(f));
    }
    for (const auto& rel : call_files) {
        CallFile record;
        if (auto ok = decode(rel, record); !ok) return std::unexpected(std::move(ok.error()));
        const auto where = split_path(rel);
        CallView c;
        c.id = derived_calls_id('c', record.id, site, rel, taken);
        c.site = site;
        // The directory of each call file was entered in `dirs` above, so the folder is known by
        // now.
        if (!where.dir.empty()) c.folder = dir_folder.at(joined(where.dir, where.dir.size()));
        c.name = is_blank(record.name) ? stem(where.name) : record.name;
        c.sort = record.sort;
        c.request = std::move(record.request);
        c.request.method = std::string(trim_unicode_space(c.request.method));
        // Methods typed by hand are brought to one form, so ` get` is kept as `GET`. Only ASCII
        // letters are changed.
        for (char& ch : c.request.method) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        // The files carry no times, so a call counts as made when it is read. A clock before the
        // epoch gives zero and not a huge unsigned number.
        c.created_ms = c.updated_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
        out.calls.push_back(std::move(c));
    }
    for (const auto& rel : environment_files) {
        EnvironmentFile record;
        if (auto ok = decode(rel, record); !ok) return std::unexpected(std::move(ok.error()));
        CallEnvironment e{derived_calls_id('e', record.id, site, rel, taken), site,
                          is_blank(record.name) ? stem(split_path(rel).name) : record.name, std::move(record.vars)};
        for (auto& v : e.vars) {
            // A value typed beside `secret: true` in the file isn't taken into the collection.
            if (v.secret) v.value.clear();
        }
        out.environments.push_back(std::move(e));
    }
    // The collection's own order, whatever the files' names: a folder import keeps it.
    auto in_order = [](const std::optional<std::string>& holder, std::int64_t sort, const std::string& id) {
        // Records at the top come first, then those of each holder together, by sort and then by
        // id number. The sorts are stable, so records that tie stay in the order in which they
        // were read.
        return std::make_tuple(holder.has_value(), holder.value_or(""), sort, id_number(id));
    };
    std::stable_sort(out.folders.begin(), out.folders.end(), [&](const CallFolder& a, const CallFolder& b) {
        return in_order(a.parent, a.sort, a.id) < in_order(b.parent, b.sort, b.id);
    });
    std::stable_sort(out.calls.begin(), out.calls.end(), [&](const CallView& a, const CallView& b) {
        return in_order(a.folder, a.sort, a.id) < in_order(b.folder, b.sort, b.id);
    });
    std::stable_sort(out.environments.begin(), out.environments.end(),
                     [](const CallEnvironment& a, const CallEnvironment& b) { return id_number(a.id) < id_number(b.id); });
    return out;
}

// Adds to `read` what the store holds and the folder doesn't. Records with the same id and the
// same content are taken as one; with other content both stay, the stored one under a new id.
// Returns whether anything was added.
bool merge_stored_calls(SiteCalls& read, SiteCalls stored, const std::function<std::string(char)>& new_id) {
    std::set<std::string> taken;
    for (const auto& f : read.folders) taken.insert(f.id);
    for (const auto& c : read.calls) taken.insert(c.id);
    for (const auto& e : read.environments) taken.insert(e.id);
    // Asks again until the id is free, since ids from files may be ones the maker hasn't reached
    // yet.
    auto fresh = [&](char letter) {
        for (;;) {
            auto id = new_id(letter);
            if (taken.insert(id).second) return id;
        }
    };
    bool added = false;
    std::map<std::string, std::string> renamed;  // stored folder id -> its new id
    std::vector<CallFolder> folders;
    for (auto& f : stored.folders) {
        auto same = std::find_if(read.folders.begin(), read.folders.end(), [&](const CallFolder& r) { return r.id == f.id; });
        if (same == read.folders.end()) {
            taken.insert(f.id);
        } else if (same->name == f.name && same->parent == f.parent) {
            continue;
        } else {
            auto id = fresh('f');
            // Remembered so that subfolders and calls of the stored folder follow it to the new id
            // and don't end up in the file's folder of the old one.
            renamed[f.id] = id;
            f.id = std::move(id);
        }
        folders.push_back(std::move(f));
    }
    // A second pass, because a subfolder may be listed before its parent and the new ids are
    // complete just after the first.
    for (auto& f : folders) {
        if (f.parent) {
            if (auto it = renamed.find(*f.parent); it != renamed.end()) f.parent = it->second;
        }
        read.folders.push_back(std::move(f));
        added = true;
    }
    for (auto& c : stored.calls) {
        auto same = std::find_if(read.calls.begin(), read.calls.end(), [&](const CallView& r) { return r.id == c.id; });
        if (same != read.calls.end()) {
            // Equal in name and request, the call is already in the folder. Where it lies isn't
            // compared, so moving its file to another directory doesn't make a second copy.
            if (same->name == c.name && same->request == c.request) continue;
            c.id = fresh('c');
        } else {
            taken.insert(c.id);
        }
        if (c.folder) {
            if (auto it = renamed.find(*c.folder); it != renamed.end()) c.folder = it->second;
        }
        read.calls.push_back(std::move(c));
        added = true;
    }
    for (auto& e : stored.environments) {
        auto same = std::find_if(read.environments.begin(), read.environments.end(),
                                 [&](const CallEnvironment& r) { return r.id == e.id; });
        if (same != read.environments.end()) {
            if (same->name == e.name && same->vars == e.vars) continue;
            e.id = fresh('e');
            // The new id keeps the two environments apart in the store, and the suffix does it for
            // the user, who picks them by name.
            if (std::any_of(read.environments.begin(), read.environments.end(),
                            [&](const CallEnvironment& r) { return r.name == e.name; })) {
                e.name += " (Quenlo)";
            }
        } else {
            taken.insert(e.id);
        }
        read.environments.push_back(std::move(e));
        added = true;
    }
    return added;
}

// Tells for which site a folder was written. No file, no site in it and an empty site all give
// none, while a file that can't be read or decoded is an error, so callers can tell an unclaimed
// folder from a broken one.
Result<std::optional<std::string>> read_collection_site(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / "collection.yml", ec)) return std::optional<std::string>{};
    auto text = read_calls_file(folder, "collection.yml");
    if (!text) return std::unexpected(std::move(text.error()));
    auto tree = codec::read_yaml_tree(*text, codec::calls_folder_yaml_limits);
    if (!tree) return not_calls_file("collection.yml", codec::yaml_alias_error_text(tree.error()));
    auto decoded = codec::decode_yaml<CollectionFile>(*tree->root);
    if (!decoded) return not_calls_file("collection.yml", decoded.error().detail());
    if (!decoded->site || decoded->site->empty()) return std::optional<std::string>{};
    return decoded->site;
}

// Exports a collection to a folder that no project state follows; the state made here lives for
// this one call. Files that already hold the planned text are left alone, so exporting twice
// works.
Status write_calls_folder(const fs::path& folder, const SiteCalls& collection) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(io_error("write", folder.string(), ec.value()));
    ProjectState state;
    state.folder = folder;
    const auto plan = plan_calls_folder(collection);
    // Every file is looked at before one is written, so a refused export leaves the folder as it
    // was. A collection.yml that names no site is the caller's to replace.
    for (const auto& file : plan) {
        std::ifstream in(folder / file.path, std::ios::binary);
        if (!in) continue;
        const std::string current{std::istreambuf_iterator<char>(in), {}};
        if (file.path == "collection.yml") {
            // Recording its present digest makes collection.yml count as a file of the app's own,
            // and write_plan then replaces it. Any other file with different content is refused
            // below.
            state.hashes[file.path] = calls_file_digest(current);
        } else if (current != file.text) {
            return fail(fmt::format("{} is already there and holds something else. Move it away, then export again.",
                                    (folder / file.path).string()));
        }
    }
    if (auto written = write_plan(folder, "", plan, state, false); !written) return written;
    // Catches a file that appeared or changed after the check above, since write_plan reports that
    // in the state and not as a failure.
    if (!state.conflicts.empty()) {
        return fail(fmt::format("{} is already there and holds something else. Move it away, then export again.",
                                (folder / state.conflicts.front()).string()));
    }
    return {};
}

namespace {

// The calls files whose content differs from what was last read or written, sorted.
Result<std::vector<std::string>> files_changed_on_disk(const fs::path& folder,
                                                       const std::map<std::string, std::string>& hashes) {
    auto now = folder_digests(folder);
    if (!now) return std::unexpected(std::move(now.error()));
    std::set<std::string> changed;
    for (const auto& [rel, digest] : *now) {
        auto known = hashes.find(rel);
        if (known == hashes.end() || known->second != digest) changed.insert(rel);
    }
    // The first loop finds files that were added or edited. Deleted ones are in the record alone,
    // so they need this pass the other way round.
    for (const auto& [rel, _] : hashes) {
        if (!now->contains(rel)) changed.insert(rel);
    }
    return std::vector<std::string>(changed.begin(), changed.end());
}

// The maker holds a reference to the store and mustn't outlive it. Each call takes the next number
// from the store's own counter, so ids made here and elsewhere from that counter don't repeat.
std::function<std::string(char)> id_maker(CallsStore& store) {
    return [&store](char prefix) { return fmt::format("{}-{}", prefix, store.next_id.fetch_add(1)); };
}

// A collection read from the folder replaces the site's, its typed credentials moved out first so
// that neither the tables nor a later write of the folder hold them. Whether any were moved.
Result<bool> take_in(CallsState& calls, SiteCalls read) {
    // Held until the end, so moving credentials and clearing out old ones is one step for whoever
    // takes the same lock.
    std::lock_guard moving(calls.secrets.moving);
    // Done before the collection reaches the store, and a failure leaves the site's calls as they
    // were.
    auto kept = keep_collection_credentials_apart(calls.secrets, read);
    if (!kept) return fail(kept.error());
    const auto site = read.site;
    replace_site_calls(calls.store, std::move(read));
    // Runs on the collection as it is after the replacement. Before it, secrets of records that
    // are about to go would still seem to be in use.
    forget_orphan_call_secrets(calls.secrets, collect_site_calls(calls.store, site));
    if (calls.store.store) forget_unused_call_secrets(calls.secrets, collect_site_calls(calls.store, site));
    return *kept;
}

// A folder read in takes the store's place; one past the site's limits is shown cut to them and
// then left alone, so no write drops the calls beyond them.
Result<bool> read_into_store(CallsState& calls, ProjectState& state, SiteCalls read) {
    // Taken before `read` is moved away, because the message below needs it.
    const std::size_t count = read.calls.size();
    const bool over = count > max_calls || read.folders.size() > max_folders || read.environments.size() > max_environments;
    auto taken = take_in(calls, std::move(read));
    if (!taken) return taken;
    // write_back looks at this flag. Writing the cut collection would make the files beyond the
    // limit look deleted and remove them from the folder.
    state.over_limits = over;
    state.conflicts.clear();
    if (over) {
        state.error = fmt::format("The folder has {} calls, more than the {} a site keeps, so Quenlo shows the first "
                                  "ones and won't write to it. Split the folder, or keep fewer calls.",
                                  count, max_calls);
    } else {
        state.error.reset();
    }
    // Tells the caller that credentials were moved out, in which case the files still hold them
    // and need writing again.
    return *taken;
}

// Writes the site's collection to its folder under the project lock's copy of its state.
void write_back(engine::Engine& engine, const sites::Site& site, ProjectState& state, bool overwrite) {
    CallsState& calls = calls_state(engine);
    // An explicit choice to overwrite passes this stop; ordinary syncs don't.
    if (state.over_limits && !overwrite) return;
    // A folder Quenlo never read or wrote that another site's calls fill isn't written over.
    if (state.hashes.empty()) {
        // Asked just while nothing is recorded. Once the folder was read, collection.yml is in the
        // record and a different site name in it has already been accepted.
        if (auto named = read_collection_site(state.folder); named && *named && **named != site.name) {
            state.error = fmt::format("This folder holds the calls of {}. Pick another folder for this site.", **named);
            return;
        }
    }
    const auto plan = plan_calls_folder(collect_site_calls(calls.store, site.name));
    // Failures end up in the state and not in a return value, so the caller has to put the state
    // back in the map for the user to see them.
    if (auto written = write_plan(site.folder, state.text, plan, state, overwrite); !written) {
        state.error = written.error().message();
    }
}

} // namespace

// Sets or clears the folder a site keeps its calls in. When set, the order is check, read, merge,
// store, write back, and then the setting is saved. When cleared, by none or a blank text, the
// project is forgotten and the files stay on disk.
EngineResult<CallsView> set_site_calls_folder(engine::Engine& engine, const std::string& name,
                                              std::optional<std::string> folder) {
    auto site = find_site(engine, name);
    if (!site) return std::unexpected(EngineError::no_site(name));
    CallsState& calls = calls_state(engine);
    std::optional<std::string> text;
    if (folder) {
        auto trimmed = std::string(trim_unicode_space(*folder));
        // An absolute folder inside the site is kept as the part below it.
        if (fs::path(trimmed).has_root_directory()) {
            auto relative = sites::site_relative_folder(site->folder, trimmed);
            if (!relative) return std::unexpected(std::move(relative.error()));
            trimmed = std::move(*relative);
        }
        if (!trimmed.empty()) text = std::move(trimmed);
    }
    if (!text) {
        {
            std::lock_guard lock(calls.projects.lock);
            calls.projects.sites.erase(name);
        }
    } else {
        auto resolved = check_calls_folder_path(site->folder, *text);
        if (!resolved) return std::unexpected(EngineError::invalid(resolved.error().message()));
        std::error_code ec;
        // The weak form works for a folder that doesn't exist yet, and resolving links makes two
        // spellings of one place compare equal.
        auto real = fs::weakly_canonical(*resolved, ec);
        {
            std::lock_guard lock(calls.projects.lock);
            // Two sites writing to one folder would each take the other's files for foreign
            // changes, so a folder belongs to one site.
            for (const auto& [other, state] : calls.projects.sites) {
                if (other != name && fs::weakly_canonical(state.folder, ec) == real) {
                    return std::unexpected(EngineError::invalid(fmt::format(
                        "{}.test keeps its calls in that folder already. Pick another folder for {}.test.", other, name)));
                }
            }
        }
        ProjectState state{*text, *resolved, {}, {}, std::nullopt, false};
        // collection.yml is what marks a folder as holding calls. Without it nothing is read, and
        // the site's calls are written into the folder as it is.
        if (fs::exists(*resolved / "collection.yml", ec)) {
            auto written_for = read_collection_site(*resolved);
            if (!written_for) return std::unexpected(EngineError::invalid(written_for.error().message()));
            if (*written_for && **written_for != name) {
                log::warn("wyveld", "calls folder was written for another site name; reading it anyway",
                          {{"site", name}, {"folder", *text}, {"written_for", **written_for}});
            }
            auto read = read_calls_folder(*resolved, name, state.hashes);
            if (!read) {
                return std::unexpected(EngineError::invalid(
                    fmt::format("Couldn't keep the calls in {}: {}", *text, read.error().message())));
            }
            // What the site already keeps joins what the folder holds, nothing of either lost.
            merge_stored_calls(*read, collect_site_calls(calls.store, name), id_maker(calls.store));
            // Refused before anything changes: a cut to the limits would drop stored calls.
            if (read->calls.size() > max_calls || read->folders.size() > max_folders ||
                read->environments.size() > max_environments) {
                return std::unexpected(EngineError::invalid(fmt::format(
                    "Couldn't keep the calls in {}: {}.test would have more than {} calls, {} folders or {} "
                    "environments, the most a site keeps.",
                    *text, name, max_calls, max_folders, max_environments)));
            }
            if (auto taken = take_in(calls, std::move(*read)); !taken) {
                return std::unexpected(EngineError::other(taken.error().message()));
            }
        }
        // Comes after the merged collection is in the store, since that is where it reads from. A
        // conflict or a write error doesn't undo the choice of folder; it is kept in the state.
        write_back(engine, *site, state, false);
        {
            std::lock_guard lock(calls.projects.lock);
            calls.projects.sites[name] = std::move(state);
        }
    }
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        config::site_settings_entry(config, name).calls_folder = text;
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // The refresh follows the saved setting, so those who react to the event find the site with
    // its new folder.
    sites::refresh_sites(engine);
    events_of(engine)->send(api::CallsEvent{name});
    return site_calls_view(engine, name);
}

// Without `keep` it picks up edits made on disk. With `file` the folder wins and is read whatever
// waits, and with `mine` the site's collection is written over it.
EngineResult<CallsView> reload_site_calls_folder(engine::Engine& engine, const std::string& name,
                                                 std::optional<api::calls::ReloadKeep> keep) {
    // A folder not read since the start is read first, so the choice below is about what it holds.
    ensure_calls_project(engine, name);
    auto site = find_site(engine, name);
    if (!site) return std::unexpected(EngineError::no_site(name));
    CallsState& calls = calls_state(engine);
    std::optional<ProjectState> state;
    if (site->settings->calls_folder) {
        std::lock_guard lock(calls.projects.lock);
        // A copy is taken, so the slow reading and writing below don't hold up others who need the
        // map.
        if (auto it = calls.projects.sites.find(name); it != calls.projects.sites.end()) state = it->second;
    }
    // Nothing to reload: the collection didn't change, so nobody is told it did.
    if (!state) return site_calls_view(engine, name);
    // Without a choice, only files changed on disk are read, and never over hand edits that wait
    // for one.
    bool read_again = keep == api::calls::ReloadKeep::file;
    // The folder is empty when its path was refused at the first read, and there is nothing to
    // compare then.
    if (!keep && state->conflicts.empty() && !state->folder.empty()) {
        // A folder that can't be listed is read, so that its sentence is shown.
        const auto changed = files_changed_on_disk(state->folder, state->hashes);
        read_again = !changed || !changed->empty();
    }
    if (keep == api::calls::ReloadKeep::mine) {
        write_back(engine, *site, *state, true);
    } else if (read_again) {
        // A map of its own, so a read that fails halfway leaves the recorded digests alone and
        // later writes still know what was there.
        std::map<std::string, std::string> hashes;
        auto read = read_calls_folder(state->folder, name, hashes);
        if (!read) {
            state->error = read.error().message();
        } else if (auto taken = read_into_store(calls, *state, std::move(*read)); !taken) {
            state->error = taken.error().message();
        } else {
            state->hashes = std::move(hashes);
            // A secret typed into a file by hand leaves the file as it leaves the collection.
            if (*taken) write_back(engine, *site, *state, false);
        }
    }
    {
        std::lock_guard lock(calls.projects.lock);
        calls.projects.sites[name] = std::move(*state);
    }
    events_of(engine)->send(api::CallsEvent{name});
    return site_calls_view(engine, name);
}

// Reads a site's folder the first time it is needed and does nothing after that. A failed read is
// entered in the map too, with its error, so it isn't repeated at every call; reloading is the way
// to try again.
void ensure_calls_project(engine::Engine& engine, const std::string& name) {
    CallsState& calls = calls_state(engine);
    auto site = find_site(engine, name);
    if (!site || !site->settings->calls_folder) return;
    {
        std::lock_guard lock(calls.projects.lock);
        if (calls.projects.sites.contains(name)) return;
    }
    ProjectState state{*site->settings->calls_folder, {}, {}, {}, std::nullopt, false};
    auto resolved = check_calls_folder_path(site->folder, state.text);
    if (!resolved) {
        state.error = resolved.error().message();
    } else {
        state.folder = *resolved;
        auto read = read_calls_folder(state.folder, name, state.hashes);
        if (!read) state.error = read.error().message();
        else if (auto taken = read_into_store(calls, state, std::move(*read)); !taken) state.error = taken.error().message();
        else if (*taken) write_back(engine, *site, state, false);
    }
    std::lock_guard lock(calls.projects.lock);
    // The lock wasn't held during the read, so another thread may have entered the site meanwhile.
    // try_emplace keeps that entry and drops this one.
    calls.projects.sites.try_emplace(name, std::move(state));
}

// Brings the folder in line with the site's collection as it is in the store. It does nothing for
// a site whose folder isn't loaded, which is what ensure_calls_project is for. Conflicts and
// errors are kept in the state, and the caller isn't told.
void sync_calls_project(engine::Engine& engine, const std::string& name) {
    CallsState& calls = calls_state(engine);
    std::optional<ProjectState> state;
    {
        std::lock_guard lock(calls.projects.lock);
        if (auto it = calls.projects.sites.find(name); it != calls.projects.sites.end()) state = it->second;
    }
    if (!state) return;
    auto site = find_site(engine, name);
    if (!site) return;
    write_back(engine, *site, *state, false);
    std::lock_guard lock(calls.projects.lock);
    calls.projects.sites[name] = std::move(*state);
}

} // namespace wyvel::calls
