/*
 * Picks at most one settings file per site folder and turns its text into a ProjectSettings,
 * collecting what couldn't be read beside the results. read_project_settings_files chooses the
 * file and hands its text to read_herd_file or read_flock_file, which share set_php; Herd's names
 * and services go on through add_alias and map_herd_service. The helpers write into the same
 * ProjectSettings: values into file, phrases into descriptions, sentences into notes, so the order
 * of the calls is the order of the texts. add_alias compares with site_name, which has to be set
 * before aliases are read.
 */
#include "core/importer/project_files.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/guarded_yaml.hpp"
#include "core/importer/other_tool_files.hpp"
#include "core/importer/tool_setup.hpp"
#include "core/project/host_names.hpp"
#include "core/project/text_helpers.hpp"
#include "core/services/catalogue.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

#include <sys/stat.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using codec::PlainYaml;

// The note in set_php spells out this range, so the two have to change together.
constexpr std::string_view php_versions[] = {"8.0", "8.1", "8.2", "8.3", "8.4", "8.5"};

// Changes A to Z only, so the result doesn't depend on the locale and the bytes of multi-byte
// UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Tab and newline lie below 0x20 and go too, which keeps a label on one line. The ranges also take
// in the direction controls, such as U+202E, that could make a name display in another order than
// it is stored.
bool dropped_char(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// A plain scalar that stands for nothing.
bool is_absent(const PlainYaml& node) {
    const auto* s = node.scalar();
    // A quoted "null" or "" isn't plain, so it counts as a value somebody wrote and not as
    // nothing.
    if (!s || !s->plain) return false;
    return s->text.empty() || s->text == "~" || s->text == "null" || s->text == "Null" || s->text == "NULL";
}

// Scans in order and returns the first match; keys that aren't scalars are passed over, and case
// matters. The pointer leads into the map, so the parsed tree has to outlive it. Null means the
// key is missing, while a key with a null value still returns its node.
const PlainYaml* member(const codec::YamlMapping& map, std::string_view key) {
    for (const auto& [k, v] : map) {
        if (const auto* s = k.scalar(); s && s->text == key) return &v;
    }
    return nullptr;
}

// A version has to parse and also be in php_versions: 8.3 is kept, 7.4 only adds the note. A
// failure leaves file.php alone, so a good value from an earlier line of a .flockrc stays.
void set_php(ProjectSettings& out, std::string_view text) {
    auto version = parse_php_version_text(text);
    if (version && std::find(std::begin(php_versions), std::end(php_versions), *version) != std::end(php_versions)) {
        out.file.php = *version;
        out.descriptions.push_back("PHP " + *version);
    } else {
        out.notes.emplace_back("Quenlo runs PHP 8.0 to 8.5; this project keeps Quenlo's default");
    }
}

void add_alias(ProjectSettings& out, std::string_view text) {
    // The label is the name in its checked form, so the comparisons below work on that and not on
    // the text: admin.test becomes admin and is dropped when admin is already listed.
    auto label = project::check_site_name(text, "test");
    if (!label || label->empty()) {
        out.notes.push_back(fmt::format("An alias is left out: {} can't be an address", short_label(text)));
        return;
    }
    // The site already answers at its own name, so this is dropped without a note.
    if (*label == out.site_name) return;
    if (std::find(out.file.aliases.begin(), out.file.aliases.end(), *label) == out.file.aliases.end())
        out.file.aliases.push_back(*label);
}

// The catalogue's name for a service and how many leading version numbers tell its versions apart.
// With 2, 8.4.9 is kept as 8.4; with 1, 16.3 is kept as 16.
struct HerdKind {
    std::string_view kind;
    std::size_t parts;
};

// Expects lower case. Several names share a kind, so a file that lists both redis and valkey asks
// for one service.
std::optional<HerdKind> herd_kind(std::string_view lower) {
    if (lower == "mysql") return HerdKind{"mysql", 2};
    if (lower == "mariadb") return HerdKind{"mariadb", 2};
    if (lower == "pgsql" || lower == "postgres" || lower == "postgresql") return HerdKind{"postgres", 1};
    if (lower == "redis" || lower == "valkey") return HerdKind{"valkey", 1};
    if (lower == "minio" || lower == "rustfs") return HerdKind{"rustfs", 1};
    if (lower == "mongodb") return HerdKind{"mongodb", 1};
    if (lower == "meilisearch") return HerdKind{"meilisearch", 1};
    if (lower == "reverb") return HerdKind{"reverb", 1};
    return std::nullopt;
}

} // namespace

std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next_scalar moves pos past the character it returns, which is what ends the loop.
        const auto c = next_scalar(text, pos);
        if (!dropped_char(c)) append_utf8(out, c);
    }
    return out;
}

// Cleans first, so hidden characters don't use up the 40. The count is in code points and the cut
// falls between two of them, so a multi-byte character isn't split. The ellipsis comes on top: 41
// letters become 40 and "…".
std::string short_label(std::string_view text) {
    auto clean = clean_text(text);
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < clean.size() && count < 40) {
        next_scalar(clean, pos);
        ++count;
    }
    // Text of exactly 40 characters has been walked to its end here and is returned whole.
    if (pos >= clean.size()) return clean;
    return clean.substr(0, pos) + "\u2026";
}

std::string service_display_name(std::string_view name) {
    const auto lower = ascii_lower(name);
    // Looked up before the catalogue, so that a service Quenlo replaces or doesn't run still gets
    // its own name in a note: redis shows as Redis although it maps to valkey.
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"redis", "Redis"},       {"minio", "MinIO"},           {"pgsql", "PostgreSQL"},
        {"postgresql", "PostgreSQL"}, {"mariadb", "MariaDB"},   {"mongodb", "MongoDB"},
        {"typesense", "Typesense"}, {"opensearch", "OpenSearch"}, {"elasticsearch", "Elasticsearch"}};
    for (const auto& [key, display] : names) {
        if (lower == key) return std::string(display);
    }
    if (const auto* entry = services::catalogue_entry(lower)) return std::string(entry->label);
    // An unknown name keeps the case it was written in; only the lookups use the lower-case form.
    return short_label(name);
}

// Cuts text without reading it as numbers. A version with fewer parts comes back whole: "8" with 2
// stays "8". The loop condition allows start to equal the size, so the empty part after a final
// dot counts as a part.
std::string version_prefix(std::string_view version, std::size_t parts) {
    std::string out;
    std::size_t taken = 0;
    std::size_t start = 0;
    while (taken < parts && start <= version.size()) {
        const auto dot = version.find('.', start);
        const auto part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (taken > 0) out += '.';
        out += part;
        ++taken;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Reads numbers up to the first part that isn't one and keeps those before it: "v8.+4.x" gives 8
// and 4, "latest" gives an empty list. A number too large for 64 bits ends the reading in the same
// way.
std::vector<std::uint64_t> parse_version_text(std::string_view text) {
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    std::vector<std::uint64_t> out;
    while (true) {
        const auto dot = text.find('.');
        auto part = text.substr(0, dot);
        // from_chars doesn't accept a plus sign, so it's taken off first.
        if (part.starts_with('+')) part.remove_prefix(1);
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars succeeds on "8x" by stopping at the x, so the end has to be compared as well.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) break;
        out.push_back(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

// Tries the version asked for, then the highest offered one with the same first number, then the
// catalogue's first. Only the last two add a note that the version isn't offered. An error means
// the service has no counterpart, and the caller uses its text as a note.
std::expected<MappedService, std::string> map_herd_service(std::string_view name, std::optional<std::string_view> version) {
    const auto lower = ascii_lower(name);
    const auto kind = herd_kind(lower);
    if (!kind) return std::unexpected(fmt::format("Quenlo doesn't run {}", service_display_name(name)));
    const auto* entry = services::catalogue_entry(kind->kind);
    if (!entry || entry->versions.empty())
        return std::unexpected(fmt::format("Quenlo doesn't run {}", service_display_name(name)));
    const std::string first(entry->versions.front().version);
    // Returns before the version is looked at, because a MinIO version says nothing about which
    // RustFS to use.
    if (lower == "minio")
        return MappedService{std::string(kind->kind), version_prefix(first, 1),
                             "MinIO becomes RustFS, which speaks the same S3 API"};
    // Nothing was asked for, so the catalogue's first version needs no note. Below this line
    // version holds a value.
    if (!version) return MappedService{std::string(kind->kind), version_prefix(first, kind->parts), std::nullopt};

    const auto wanted = parse_version_text(*version);
    std::optional<std::string> chosen;
    if (!wanted.empty()) {
        // Compares no more numbers than the kind distinguishes or the file gives: for mysql, "8"
        // compares one and "8.4.9" compares 8 and 4. The first offered version that agrees is
        // taken, so catalogue order decides between several.
        const auto compared = std::min(kind->parts, wanted.size());
        for (const auto& offered : entry->versions) {
            const auto parts = parse_version_text(offered.version);
            // The size check comes first because std::equal would otherwise read past the end of a
            // shorter offered version.
            if (parts.size() >= compared && std::equal(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(compared), parts.begin())) {
                chosen = std::string(offered.version);
                break;
            }
        }
        if (chosen) return MappedService{std::string(kind->kind), version_prefix(*chosen, kind->parts), std::nullopt};
        // Lists of numbers compare part by part, so 8.10 ranks above 8.9, which text comparison
        // would reverse. This pass can only find something for kinds with two parts; with one
        // part, a version with the same first number has already matched above.
        std::optional<std::vector<std::uint64_t>> best;
        for (const auto& offered : entry->versions) {
            auto parts = parse_version_text(offered.version);
            if (parts.empty() || parts.front() != wanted.front()) continue;
            if (!best || *best < parts) {
                best = parts;
                chosen = std::string(offered.version);
            }
        }
    }
    // Reached without a choice when the text held no number, such as "latest", or when no offered
    // version shares its first number.
    if (!chosen) chosen = first;
    const auto display = service_display_name(name);
    // Names the replacement only when it's called something else: "Redis 6 isn't offered; Quenlo
    // uses Valkey" and the version, but for MySQL the version alone.
    const auto rename = std::string(entry->label) != display ? std::string(entry->label) + " " : std::string();
    const auto cut = version_prefix(*chosen, kind->parts);
    return MappedService{std::string(kind->kind), cut,
                         fmt::format("{} {} isn't offered; Quenlo uses {}{}", display, short_label(*version), rename, cut)};
}

// Fails only when the text as a whole isn't a readable mapping. One bad setting becomes a note and
// the rest is still taken.
std::expected<ProjectSettings, std::string> read_herd_file(const fs::path& folder, const std::string& site_name,
                                                           std::string_view text) {
    auto tree = codec::read_plain_yaml(text, codec::other_tool_yaml_limits);
    if (!tree) {
        if (tree.error().kind == codec::YamlGuardError::Kind::syntax)
            return std::unexpected(fmt::format("it isn't YAML Quenlo can read ({})", tree.error().text));
        return std::unexpected(codec::yaml_alias_error_text(tree.error()));
    }
    ProjectSettings out;
    out.folder = folder;
    out.site_name = site_name;
    // Stands in for an empty or null document, which counts as a file with no settings and not as
    // an error. It's static so that the pointer to it stays valid.
    static const codec::YamlMapping no_members;
    const codec::YamlMapping* map = tree->mapping();
    if (!map) {
        if (!is_absent(*tree)) return std::unexpected("it isn't a set of settings Quenlo can read");
        map = &no_members;
    }

    if (const auto* php = member(*map, "php")) {
        // Unlike the other keys, php is handled even when its value is absent: set_php then gets
        // an empty text in place of a word such as null.
        if (const auto* s = php->scalar()) set_php(out, is_absent(*php) ? std::string_view{} : std::string_view(s->text));
        else out.notes.emplace_back("PHP stays Quenlo's default: php isn't a version");
    }
    if (const auto* secured = member(*map, "secured"); secured && !is_absent(*secured)) {
        const auto* s = secured->scalar();
        // Only a plain scalar can be a boolean. A quoted "true", a list and the word yes all end
        // in the note, and secure stays unset.
        const auto word = s && s->plain ? s->text : std::string();
        if (word == "true" || word == "True" || word == "TRUE") {
            out.file.secure = true;
            out.descriptions.emplace_back("HTTPS");
        } else if (word == "false" || word == "False" || word == "FALSE") {
            out.file.secure = false;
        } else {
            out.notes.emplace_back("HTTPS is left as it is: secured isn't true or false");
        }
    }
    if (const auto* aliases = member(*map, "aliases"); aliases && !is_absent(*aliases)) {
        if (const auto* seq = aliases->sequence()) {
            for (const auto& entry : *seq) {
                const auto* s = entry.scalar();
                if (!s || is_absent(entry)) out.notes.emplace_back("An alias is left out: it isn't a name");
                else add_alias(out, s->text);
            }
        } else {
            out.notes.emplace_back("Aliases are left out: aliases isn't a list of names");
        }
    }
    if (const auto* name = member(*map, "name"); name && !is_absent(*name)) {
        // The name becomes one more alias. It comes after the list, so it's shown last, and it's
        // dropped if the list already has it or it's the site's own name.
        if (const auto* s = name->scalar()) add_alias(out, s->text);
    }
    // Waits until both aliases and name have been read, so one phrase covers them all.
    if (!out.file.aliases.empty()) {
        std::vector<std::string> shown;
        for (const auto& alias : out.file.aliases) shown.push_back(alias + ".test");
        out.descriptions.push_back(fmt::format("Also answers at {}", fmt::join(shown, ", ")));
    }
    if (const auto* services_node = member(*map, "services"); services_node && !is_absent(*services_node)) {
        if (const auto* services_map = services_node->mapping()) {
            bool ports = false;
            for (const auto& [key, value] : *services_map) {
                const auto* key_scalar = key.scalar();
                if (!key_scalar) continue;
                std::optional<std::string> requested;
                // A service is written either as a mapping with a version or as a bare version:
                // "redis: {version: 6}" or "mysql: 5.7". With neither, requested stays empty and
                // the catalogue's first version is used.
                if (const auto* inner = value.mapping()) {
                    if (const auto* v = member(*inner, "version"); v && v->scalar() && !is_absent(*v)) requested = v->scalar()->text;
                    // Port numbers aren't copied. The flag leads to a single phrase after the
                    // loop, however many services name one.
                    if (member(*inner, "port")) ports = true;
                } else if (const auto* s = value.scalar(); s && !is_absent(value)) {
                    requested = s->text;
                }
                auto mapped = map_herd_service(key_scalar->text, requested);
                if (!mapped) {
                    out.notes.push_back(std::move(mapped.error()));
                    continue;
                }
                // The first key for a kind wins, and a later one goes before its phrase or note is
                // added: after "mysql: 5.7", "MySQL: 8.0" leaves no trace.
                if (out.file.services.contains(mapped->kind)) continue;
                const auto* entry = services::catalogue_entry(mapped->kind);
                out.descriptions.push_back(fmt::format("{} {}", entry ? std::string(entry->label) : mapped->kind, mapped->version));
                if (mapped->note) out.notes.push_back(std::move(*mapped->note));
                out.file.services[mapped->kind] = project::ServiceAsk{mapped->version, {}};
            }
            if (ports) out.descriptions.emplace_back("Ports stay as your .env sets them");
        } else {
            out.notes.emplace_back("Services are left out: services isn't a list Quenlo can read");
        }
    }
    out.from_flock = false;
    return out;
}

// Can't fail: lines without "=" and unknown keys are passed over. site_name is left empty for the
// caller to fill in.
ProjectSettings read_flock_file(const fs::path& folder, std::string_view text) {
    ProjectSettings out;
    out.folder = folder;
    out.from_flock = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Moves on before the line is looked at, so the continue statements below can't repeat a
        // line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Spaces aren't trimmed, so " php=8.1" has the key " php" and is ignored, while PHP
        // matches in capitals.
        const auto key = ascii_lower(line.substr(0, eq));
        auto value = line.substr(eq + 1);
        // The length check keeps a lone quote from serving as both the opening and the closing
        // one. Quotes that don't match stay in the value.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\''))) {
            value = value.substr(1, value.size() - 2);
        }
        if (key == "php") {
            set_php(out, value);
        } else if (key == "node") {
            // The major version is only a test; the text is stored as written, so "v20.1" keeps
            // its v. A later line that fails adds a note and leaves an earlier version in place.
            if (project::version_major_text(value)) {
                out.file.node = std::string(value);
                out.descriptions.push_back(fmt::format("Node {}", value));
            } else {
                out.notes.push_back(fmt::format("Node stays Quenlo's default: {} isn't a Node version Quenlo can read",
                                                short_label(value)));
            }
        }
    }
    return out;
}

// A folder adds to one of the two lists at most once, and both keep the order of the folders
// given. A folder with its own wyvel.toml or with none of the three files adds nothing.
std::pair<std::vector<ProjectSettings>, std::vector<Unread>> read_project_settings_files(
    const std::vector<SiteFolder>& folders) {
    std::pair<std::vector<ProjectSettings>, std::vector<Unread>> out;
    for (const auto& [site_name, folder] : folders) {
        struct stat st{};
        // lstat looks at the name itself, so a wyvel.toml that is a link counts as present even
        // when its target is gone.
        if (::lstat((folder / "wyvel.toml").c_str(), &st) == 0) continue;
        std::optional<std::pair<std::string, std::string>> found; // file name, text
        bool refused = false;
        // The order is the preference: a folder with both herd.yml and .flockrc is read from
        // herd.yml alone.
        for (std::string_view name : {"herd.yml", "herd.yaml", ".flockrc"}) {
            auto read = read_other_tool_file(folder, folder / name);
            if (read) {
                found = std::pair{std::string(name), std::move(*read)};
                break;
            }
            // Only a missing file lets the next name have its turn. Any other refusal ends the
            // folder, so a file that couldn't be read isn't quietly replaced by one lower in the
            // order. The test is on the sentence itself, so its wording in the reader has to stay
            // the same.
            if (read.error().reason == "it isn't there") continue;
            out.second.push_back(std::move(read.error()));
            refused = true;
            break;
        }
        if (refused || !found) continue;
        if (found->first == ".flockrc") {
            auto settings = read_flock_file(folder, found->second);
            settings.site_name = site_name;
            out.first.push_back(std::move(settings));
            continue;
        }
        auto settings = read_herd_file(folder, site_name, found->second);
        if (!settings) {
            out.second.push_back({(folder / found->first).string(),
                                  fmt::format("Couldn't read {}: {}. Fix the file, then import again.", found->first,
                                              settings.error())});
            continue;
        }
        out.first.push_back(std::move(*settings));
    }
    return out;
}

} // namespace wyvel::importer
