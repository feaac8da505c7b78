/*
 * Turns the settings of Herd, Valet or Flock into one ToolSetup of parked folders, linked sites,
 * per-site PHP and HTTPS settings, and notes on what was left out or couldn't be read.
 * read_tool_setup picks the folder, builds the context once and hands both to the Valet or the
 * Flock reader. The readers pass candidate folders through classify_folder before they take them.
 * Trouble goes through record into setup.unread, and reading carries on with what is left.
 */
#include "core/importer/tool_setup.hpp"

#include "core/base/text/regex.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/importer/other_tool_files.hpp"
#include "core/importer/project_files.hpp"
#include "core/project/host_names.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::string_view not_full_reason = "it isn't a full path, so Quenlo can't tell which folder it means";
constexpr std::string_view inside_reason =
    "it's in another tool's settings folder, and Quenlo doesn't serve folders from there";

// Adds the entry only if no equal one is there, so a folder listed twice with the same trouble is
// told once. Entries stay in the order they were found.
void record(ToolSetup& setup, Unread unread) {
    if (std::find(setup.unread.begin(), setup.unread.end(), unread) == setup.unread.end())
        setup.unread.push_back(std::move(unread));
}

void record(ToolSetup& setup, const fs::path& path, std::string_view reason) {
    record(setup, Unread{path.string(), std::string(reason)});
}

// Changes A to Z only, so the result doesn't depend on the locale and the bytes of other UTF-8
// letters stay as they are. Keys of site_settings are lowered with this, so a lookup has to use
// the lowered name too.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result points into the text passed in, so that text has to outlive it.
std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

// Trailing separators dropped; a lone separator stays.
std::string trim_separators(std::string_view text) {
    // A text of separators alone comes down to its first one, so "//" gives "/", while
    // "/srv/code//" gives "/srv/code".
    std::string out(text);
    while (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    return out;
}

// stat follows links, so a link to a folder counts as one. Any failure, such as a missing path or
// no permission, counts as no folder.
bool is_existing_folder(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The JSON of a settings file, or the unread entry that says why not.
std::optional<json> read_json_file(const fs::path& root, const fs::path& path, ToolSetup& setup) {
    auto text = read_other_tool_file(root, path);
    if (!text) {
        record(setup, std::move(text.error()));
        return std::nullopt;
    }
    auto parsed = codec::parse_json(*text);
    if (!parsed) {
        record(setup, path, fmt::format("it isn't JSON Quenlo can read ({})", parsed.error().message()));
        return std::nullopt;
    }
    return std::move(*parsed);
}

// A missing or null tld is no trouble: nothing is noted and setup.tld stays unset, which
// read_valet_layout later takes as "test".
void read_tld(const json& config, const fs::path& config_path, ToolSetup& setup) {
    if (!config.is_object() || !config.contains("tld") || config["tld"].is_null()) return;
    const auto& tld = config["tld"];
    if (!tld.is_string()) {
        record(setup, config_path, "its tld isn't text Quenlo can read");
        return;
    }
    // White space goes first, as a dot behind a space wouldn't be at the start: " .Local " becomes
    // ".Local", then "Local", then "local".
    auto text = trim(tld.get_ref<const std::string&>());
    while (text.starts_with('.')) text.remove_prefix(1);
    // A tld of spaces and dots alone counts as none. Kept as empty text, it would make the suffix
    // for Nginx files a bare dot.
    if (text.empty()) setup.tld.reset();
    else setup.tld = ascii_lower(text);
}

// Compiled once, on first use. The result is dereferenced without a check, so an edited pattern
// must still compile. Group 1 is the text after the equals sign, which goes to
// parse_php_version_text.
const Regex& php_line_pattern() {
    static const Regex pattern = *Regex::compile(R"(^#\s*ISOLATED_PHP_VERSION=(.+)$)");
    return pattern;
}

const Regex& https_line_pattern() {
    static const Regex pattern = *Regex::compile(R"(^\s*listen\s+\S+:443\b.*\bssl\b)");
    return pattern;
}

// Takes one entry of the Sites folder as a linked site or notes why not. Notes are filed under the
// link's own path, not its target's, so they name the entry as it stands in the tool's folder.
void read_site_link(const FolderEntry& entry, const fs::path& sites_folder, const ToolsContext& context,
                    ToolSetup& setup) {
    struct stat st{};
    // lstat looks at the entry itself. stat would follow the link, and the S_ISLNK test below
    // could not hold.
    if (::lstat(entry.path.c_str(), &st) != 0) {
        record(setup, reason_from_error(entry.path, std::error_code(errno, std::generic_category())));
        return;
    }
    if (!S_ISLNK(st.st_mode)) {
        record(setup, entry.path, "isn't a link; Quenlo doesn't serve folders from inside another tool's settings");
        return;
    }
    std::error_code ec;
    auto target = fs::read_symlink(entry.path, ec);
    if (ec) {
        record(setup, reason_from_error(entry.path, ec));
        return;
    }
    // A relative target counts from the folder that holds the link. If the target is absolute, the
    // / operator drops sites_folder and keeps the target alone.
    auto folder = normalize_path_lexically(sites_folder / target);
    if (!folder.is_absolute()) {
        record(setup, entry.path, "it points to a path that isn't a full one, so Quenlo can't tell which folder it means");
        return;
    }
    // The verdict comes before the check that the folder exists, so a target it rules out gets
    // that reason and isn't reported as absent.
    const auto verdict = classify_folder(context, folder);
    switch (verdict.verdict) {
    case Verdict::holds_tool_folder:
        record(setup, entry.path,
               "it holds another tool's settings, so import leaves it out; link it yourself if you mean to");
        return;
    case Verdict::cant_tell:
        record(setup, entry.path, verdict.reason);
        return;
    case Verdict::inside_tool_folder:
        record(setup, entry.path, inside_reason);
        return;
    case Verdict::clear:
        break;
    }
    if (is_existing_folder(folder)) setup.sites.push_back({entry.name, folder});
    else record(setup, entry.path, "points to a folder that isn't there");
}

} // namespace

// None means the source has no settings folder of another tool, as with projects; the functions
// below then give an empty result. Herd and Valet are placed by the home folder, Flock by
// app_data.
std::optional<fs::path> tool_settings_folder(Source source, const ImportRoots& roots) {
    switch (source) {
    case Source::herd: return roots.home / ".config" / "herd";
    case Source::valet: return roots.home / ".config" / "valet";
    case Source::flock: return roots.app_data / "Flock";
    case Source::projects: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<fs::path> tool_config_file(Source source, const ImportRoots& roots) {
    auto folder = tool_settings_folder(source, roots);
    if (!folder) return std::nullopt;
    // Herd keeps this file two folders down, inside its Valet layout; the other two have it
    // directly in their settings folder.
    if (source == Source::herd) return *folder / "config" / "valet" / "config.json";
    return *folder / "config.json";
}

std::optional<Found> detect_tool(Source source, const ImportRoots& roots) {
    auto file = tool_config_file(source, roots);
    if (!file) return std::nullopt;
    // A link isn't followed: a settings file is the tool's own file.
    struct stat st{};
    if (::lstat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The folder can be dereferenced unchecked: tool_config_file gave a path, and it does so only
    // when tool_settings_folder gives one for the same source and roots.
    return Found{source, tool_settings_folder(source, roots)->string()};
}

// The link check has to come before the context and the readers, so that nothing behind a linked
// settings folder is read.
ToolSetup read_tool_setup(Source source, const ImportRoots& roots) {
    ToolSetup setup;
    setup.source = source;
    auto folder = tool_settings_folder(source, roots);
    if (!folder) return setup;
    struct stat st{};
    // Only a link ends the reading here. If lstat fails, as for a folder that isn't there, the
    // reader still runs and meets the trouble file by file.
    if (::lstat(folder->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        setup.root = *folder;
        record(setup, *folder, link_reason);
        return setup;
    }
    const auto context = build_tools_context(roots, *folder);
    switch (source) {
    // Both tools share one reader. For Herd the layout lies in config/valet, but the root stays
    // the whole Herd folder; for Valet the two are the same folder.
    case Source::herd: setup = read_valet_layout(source, *folder, *folder / "config" / "valet", context); break;
    case Source::valet: setup = read_valet_layout(source, *folder, *folder, context); break;
    case Source::flock: setup = read_flock_config(*folder, context); break;
    case Source::projects: break;
    }
    setup.root = *folder;
    setup.source = source;
    return setup;
}

// Empty text and the excluded folder are passed over without a note. Whether the folder exists
// isn't checked here, unlike for linked sites, so a parked folder may be absent.
void read_parked_path(std::string_view text, const std::optional<fs::path>& excluded_folder,
                      const ToolsContext& context, ToolSetup& setup) {
    const auto trimmed = trim_separators(text);
    if (trimmed.empty()) return;
    const fs::path written(trimmed);
    if (!written.is_absolute()) {
        record(setup, written, not_full_reason);
        return;
    }
    const auto folder = normalize_path_lexically(written);
    // The Valet reader excludes its own Sites folder, whose links it reads separately. This has to
    // come before classify_folder, which would have it noted as lying inside a tool's folder.
    if (excluded_folder && same_folder(folder, *excluded_folder)) return;
    const auto verdict = classify_folder(context, folder);
    switch (verdict.verdict) {
    case Verdict::holds_tool_folder:
        record(setup, folder, "it holds another tool's settings, so import leaves it out; park it yourself if you mean to");
        return;
    case Verdict::cant_tell: record(setup, folder, verdict.reason); return;
    case Verdict::inside_tool_folder: record(setup, folder, inside_reason); return;
    case Verdict::clear: break;
    }
    // Compared by same_path, so "/srv/code" and "/srv/x/../code" are parked once, in the order of
    // first mention.
    if (std::none_of(setup.parked.begin(), setup.parked.end(), [&](const fs::path& p) { return same_path(p, folder); }))
        setup.parked.push_back(folder);
}

// Reads the config for the tld and parked paths, then the links in Sites, then the Nginx files. A
// config that can't be read doesn't stop the other two steps. The config has to come first,
// because the tld decides which Nginx files belong to a site.
ToolSetup read_valet_layout(Source source, const fs::path& tool_root, const fs::path& valet_folder,
                            const ToolsContext& context) {
    ToolSetup setup;
    setup.root = tool_root;
    setup.source = source;
    const auto sites_folder = valet_folder / "Sites";
    const auto config_path = valet_folder / "config.json";
    if (auto config = read_json_file(tool_root, config_path, setup)) {
        read_tld(*config, config_path, setup);
        if (config->is_object() && config->contains("paths") && !(*config)["paths"].is_null()) {
            const auto& paths = (*config)["paths"];
            if (!paths.is_array()) {
                record(setup, config_path, "its paths aren't a list Quenlo can read");
            } else {
                // One note covers however many entries aren't text; the loop below still reads the
                // ones that are.
                if (std::any_of(paths.begin(), paths.end(), [](const json& p) { return !p.is_string(); }))
                    record(setup, config_path, "some of its paths aren't text Quenlo can read");
                for (const auto& p : paths) {
                    if (p.is_string()) read_parked_path(p.get_ref<const std::string&>(), sites_folder, context, setup);
                }
            }
        }
    }
    if (auto entries = list_folder_entries(tool_root, sites_folder, setup)) {
        for (const auto& entry : *entries) read_site_link(entry, sites_folder, context, setup);
    }
    const auto suffix = "." + setup.tld.value_or("test");
    if (auto entries = list_folder_entries(tool_root, valet_folder / "Nginx", setup)) {
        for (const auto& entry : *entries) {
            const auto lower = ascii_lower(entry.name);
            // Something must be left before the suffix to be the site's name. With ".local",
            // "blog.local" gives "blog", while "local" and "blog.local.conf" are skipped.
            if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) continue;
            auto text = read_other_tool_file(tool_root, entry.path);
            if (!text) {
                record(setup, std::move(text.error()));
                continue;
            }
            ToolSiteSettings settings;
            bool php_seen = false;
            std::string_view rest = *text;
            while (!rest.empty()) {
                // On a last line without a newline, end is npos: substr then takes all that is
                // left, and rest becomes empty, which ends the loop.
                const auto end = rest.find('\n');
                auto line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                if (line.ends_with('\r')) line.remove_suffix(1);
                if (!php_seen) {
                    if (auto match = php_line_pattern().search(line)) {
                        // The first matching line decides, even if its version can't be parsed;
                        // php is then none and later lines aren't tried.
                        php_seen = true;
                        settings.php = parse_php_version_text(match->groups.at(1).value_or(""));
                    }
                }
                if (https_line_pattern().found_in(line)) settings.secure = true;
            }
            struct stat st{};
            // A certificate named after the site file is enough for HTTPS, even if no listen line
            // said so. The name is used as written, not lowered, since letter case may count in
            // file names.
            if (::stat((valet_folder / "Certificates" / (entry.name + ".crt")).c_str(), &st) == 0) settings.secure = true;
            // An entry is stored even when neither PHP nor HTTPS was found. Names that differ only
            // in letter case share a key, and the later file replaces the earlier.
            setup.site_settings.insert_or_assign(lower.substr(0, lower.size() - suffix.size()), settings);
        }
    }
    return setup;
}

// A number keeps its JSON form, so 20 gives "20". A list keeps its text elements: ["a.test", 3,
// "b.test"] gives "a.test, b.test". Booleans, objects and null give none, and the caller decides
// what to say of them.
std::optional<std::string> value_text(const json& value) {
    if (value.is_number()) return value.dump();
    if (value.is_string()) return short_label(value.get_ref<const std::string&>());
    if (value.is_array()) {
        std::vector<std::string> parts;
        for (const auto& element : value) {
            if (!element.is_string()) continue;
            auto part = short_label(element.get_ref<const std::string&>());
            if (!part.empty()) parts.push_back(std::move(part));
        }
        return short_label(fmt::format("{}", fmt::join(parts, ", ")));
    }
    return std::nullopt;
}

// Flock has parked folders, sites and the default PHP version in one file, so if that can't be
// read, nothing else is tried.
ToolSetup read_flock_config(const fs::path& root, const ToolsContext& context) {
    ToolSetup setup;
    setup.root = root;
    setup.source = Source::flock;
    const auto config_path = root / "config.json";
    auto config = read_json_file(root, config_path, setup);
    if (!config || !config->is_object()) return setup;

    if (config->contains("parked") && !(*config)["parked"].is_null()) {
        const auto& parked = (*config)["parked"];
        if (!parked.is_array()) {
            record(setup, config_path, "its parked folders aren't a list Quenlo can read");
        } else {
            if (std::any_of(parked.begin(), parked.end(), [](const json& p) { return !p.is_string(); }))
                record(setup, config_path, "some of its parked folders aren't text Quenlo can read");
            for (const auto& p : parked) {
                if (p.is_string()) read_parked_path(p.get_ref<const std::string&>(), std::nullopt, context, setup);
            }
        }
    }

    if (config->contains("sites") && !(*config)["sites"].is_null()) {
        const auto& sites = (*config)["sites"];
        if (!sites.is_array()) {
            record(setup, config_path, "its sites aren't a list Quenlo can read");
        } else {
            bool unusable = false;
            std::vector<std::string> keys;
            for (const auto& element : sites) {
                // The order of these tests matters: get_ref throws on a value that isn't a string,
                // so is_string has to come before it, and contains before the member is read.
                const bool usable = element.is_object() && element.contains("name") && element["name"].is_string() &&
                                    !trim(element["name"].get_ref<const std::string&>()).empty() &&
                                    element.contains("path") && element["path"].is_string() &&
                                    !trim_separators(element["path"].get_ref<const std::string&>()).empty();
                if (!usable) {
                    unusable = true;
                    continue;
                }
                const std::string name(trim(element["name"].get_ref<const std::string&>()));
                std::string_view rest = name;
                if (rest.starts_with("www.")) rest.remove_prefix(4);
                auto key = project::host_label_from_name(rest);
                // A host label holds at most 63 characters. A name that gives a longer label, or
                // none, is compared by its whole lowered text instead.
                if (key.empty() || key.size() > 63) key = ascii_lower(name);
                // The first entry of a key wins, and a repeat is dropped without a note. The key
                // is taken before the folder is looked at, so an entry turned down below still
                // holds its name.
                if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
                keys.push_back(key);

                const fs::path written(trim_separators(element["path"].get_ref<const std::string&>()));
                if (!written.is_absolute()) {
                    record(setup, written, not_full_reason);
                    continue;
                }
                const auto folder = normalize_path_lexically(written);
                const auto verdict = classify_folder(context, folder);
                // Stays false for cant_tell, which breaks out of the switch: that site isn't
                // added, but its settings and left-out items are still gathered. The cases that
                // use continue go to the next site and gather neither.
                bool add_site = false;
                switch (verdict.verdict) {
                case Verdict::holds_tool_folder:
                    record(setup, folder,
                           "it holds another tool's settings, so import leaves it out; link it yourself if you mean to");
                    continue;
                case Verdict::inside_tool_folder: record(setup, folder, inside_reason); continue;
                case Verdict::cant_tell: record(setup, folder, verdict.reason); break;
                case Verdict::clear:
                    if (!is_existing_folder(folder)) {
                        record(setup, folder, fmt::format("it's the folder of {}, and it isn't there", short_label(name)));
                        continue;
                    }
                    add_site = true;
                    break;
                }
                // The order here is the order of the sentences for a site, whatever the order of
                // members in the file.
                static constexpr std::pair<std::string_view, std::string_view> left_out_labels[] = {
                    {"server", "server"}, {"worker", "worker"}, {"domains", "extra domains"}, {"node", "Node version"}};
                for (const auto& [member, label] : left_out_labels) {
                    const std::string key_text(member);
                    if (!element.contains(key_text) || element[key_text].is_null()) continue;
                    const auto& value = element[key_text];
                    if (auto text = value_text(value)) {
                        // For values without a text form, true or an object still tells that
                        // something was set, so the label stands alone. False adds nothing.
                        setup.left_out.push_back(fmt::format("{}'s {} ({})", short_label(name), label, *text));
                    } else if ((value.is_boolean() && value.get<bool>()) || value.is_object()) {
                        setup.left_out.push_back(fmt::format("{}'s {}", short_label(name), label));
                    }
                }
                ToolSiteSettings settings;
                if (element.contains("php") && element["php"].is_string())
                    settings.php = parse_php_version_text(element["php"].get_ref<const std::string&>());
                // Only a JSON true counts; the text "true" or the number 1 leaves the site without
                // HTTPS.
                settings.secure = element.contains("secured") && element["secured"].is_boolean() &&
                                  element["secured"].get<bool>();
                if (settings.secure || settings.php) setup.site_settings[ascii_lower(name)] = settings;
                if (add_site) setup.sites.push_back({name, folder});
            }
            if (unusable)
                record(setup, config_path,
                       "some of its sites aren't entries Quenlo can read (each needs a name and a path)");
        }
    }

    if (config->contains("default_php")) {
        if (auto text = value_text((*config)["default_php"]))
            setup.left_out.push_back(fmt::format("the default PHP version ({})", *text));
    }
    return setup;
}

std::optional<std::string> parse_php_version_text(std::string_view text) {
    text = trim(text);
    if (text.size() >= 3 && ascii_lower(text.substr(0, 3)) == "php") text.remove_prefix(3);
    if (text.starts_with('@')) text.remove_prefix(1);
    auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view major;
    std::string_view minor;
    const auto dot = text.find('.');
    if (dot != std::string_view::npos) {
        major = text.substr(0, dot);
        auto rest = text.substr(dot + 1);
        const auto second = rest.find('.');
        minor = rest.substr(0, second);
        if (second != std::string_view::npos && !digits(rest.substr(second + 1))) return std::nullopt;
        if (minor.empty() || minor.size() > 2 || !digits(minor)) return std::nullopt;
    } else {
        // Without a dot just two characters are split, one for each part: "84" is 8 and 4, while
        // "8" and "810" give none.
        if (text.size() != 2) return std::nullopt;
        major = text.substr(0, 1);
        minor = text.substr(1, 1);
        if (!digits(minor)) return std::nullopt;
    }
    if (major.size() != 1 || major[0] < '5' || major[0] > '9') return std::nullopt;
    // stoi can't throw here, as minor is known to be one or two digits. Going through a number
    // drops a leading zero, so "8.04" and "8.4" give the same text.
    const auto minor_number = std::stoi(std::string(minor));
    return fmt::format("{}.{}", major, minor_number);
}

} // namespace wyvel::importer
