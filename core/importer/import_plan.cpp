/*
 * Compares another tool's setup with the current config and sites, and lists what an import would
 * add or change. Parked folders and links are taken first, since they build the list of known
 * sites and the map from the other tool's names to ours; settings, PHP versions and project files
 * are then resolved against those. What needs no import goes to the already list, and what can't
 * be carried over becomes a note or an unread entry. Each remaining item is stored beside its
 * action with a digest of that action, which apply_import compares later. It reads the disk, so it
 * blocks.
 */
#include "core/importer/import_plan.hpp"

#include "core/base/hash.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/importer/folder_checks.hpp"
#include "core/importer/project_files.hpp"
#include "core/project/file/project_file_write.hpp"
#include "core/project/host_names.hpp"
#include "core/sites/site_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include <sys/stat.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;

// Kept in rising order, since the PHP items are made by walking it backwards to put the newest
// first. The note about unsupported versions spells out both ends, and plan_import_job has the
// same list; change all three together.
constexpr std::string_view offered_php[] = {"8.0", "8.1", "8.2", "8.3", "8.4", "8.5"};

// Only A to Z are changed, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The host label of another tool's site name: a leading "www." dropped.
std::string label_of(std::string_view name) {
    if (name.starts_with("www.")) name.remove_prefix(4);
    return project::host_label_from_name(name);
}

// A DNS label holds at most 63 bytes, so 63 passes and 64 doesn't.
bool usable(const std::string& label) { return !label.empty() && label.size() < 64; }

// Only parked changes what the plan says: those messages name the parked folder, while the other
// two origins are worded alike.
enum class Origin { quenlo, parked, link };

// A site that exists already or would exist once this plan is applied. Aliases are filled only for
// existing sites, from the config.
struct KnownSite {
    std::string name;
    fs::path folder;
    std::vector<std::string> aliases;
    Origin origin = Origin::quenlo;
    fs::path parked_folder; // of Origin::parked
};

// Each field is preceded by its length in eight bytes, lowest first. Without it the fields "ab",
// "c" and "a", "bc" would give the same bytes and so the same digest.
void add_field(std::string& bytes, std::string_view field) {
    std::uint64_t size = field.size();
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes += field;
}

// Looks at the entry itself without following links, so a dangling link counts as present. Any
// failure of the call counts as absent.
bool file_present(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string settings_detail(bool https, const std::optional<std::string>& php) {
    if (https && php) return fmt::format("HTTPS and PHP {}", *php);
    if (https) return "HTTPS";
    if (php) return fmt::format("PHP {}", *php);
    return {};
}

// Covers what would be done, not the title, detail or notes, so rewording a message doesn't make a
// reviewed item look changed. The leading word keeps different kinds of action apart.
std::string item_digest(const ImportAction& content) {
    std::string bytes;
    struct Feed {
        std::string& bytes;
        void operator()(const ParkAction& a) const {
            add_field(bytes, "park");
            add_field(bytes, a.folder.string());
        }
        void operator()(const LinkAction& a) const {
            add_field(bytes, "link");
            add_field(bytes, a.name);
            add_field(bytes, a.folder.string());
        }
        void operator()(const SettingsAction& a) const {
            add_field(bytes, "settings");
            add_field(bytes, a.site);
            // The length is given because a view made from "\0" alone would be empty.
            add_field(bytes, a.secure ? std::string_view("\1", 1) : std::string_view("\0", 1));
            add_field(bytes, a.php.value_or(""));
            // This byte tells a missing PHP version from an empty one, as both feed the same empty
            // text just before.
            add_field(bytes, a.php ? std::string_view("\1", 1) : std::string_view("\0", 1));
        }
        void operator()(const PhpAction& a) const {
            add_field(bytes, "php");
            add_field(bytes, a.version);
        }
        void operator()(const ProjectSettings& a) const {
            add_field(bytes, "project");
            add_field(bytes, a.folder.string());
            auto text = project::project_file_text(a.file);
            // If the file's text can't be produced, its settings as JSON are hashed instead, so
            // the item still has a digest that follows its content.
            add_field(bytes, text ? *text : project::project_settings_json(a.file));
        }
    };
    std::visit(Feed{bytes}, content);
    // The first 16 hex digits are 64 bits of the hash.
    return to_hex(sha256(bytes)).substr(0, 16);
}

// The one place that appends to both lists, which keeps items[i] and actions[i] together. The
// digest is taken before the action is moved away.
void push_plan_item(ImportPlan& plan, ImportItem item, ImportAction content) {
    item.digest = item_digest(content);
    plan.items.push_back(std::move(item));
    plan.actions.push_back(std::move(content));
}

ImportPlan plan_import(const ToolSetup& setup, const config::Config& config, const std::vector<std::string>& installed_php,
                       const std::vector<QuenloSite>& quenlo_sites) {
    ImportPlan plan;
    plan.source = setup.source;
    if (!setup.root.empty()) plan.root = setup.root.string();
    plan.unread = setup.unread;
    const auto& tld = config.tld;
    const std::string tool(source_display_name(setup.source));

    // Searched from the front, so when names collide an existing site is found before a parked
    // project, and a parked project before a link.
    std::vector<KnownSite> known;
    for (const auto& site : quenlo_sites) {
        KnownSite k{site.name, site.folder, {}, Origin::quenlo, {}};
        if (auto it = config.sites.find(site.name); it != config.sites.end()) k.aliases = it->second.aliases;
        known.push_back(std::move(k));
    }
    // The projects in the other tool's parked folders, by name. The first folder that has a name
    // keeps it.
    std::vector<std::pair<std::string, fs::path>> parked_sites;
    std::set<std::string> seen;
    std::set<std::string> conflicted;
    // From the other tool's lower-cased site name to the name of the site that answers for it
    // here, which may be the owner of an alias or a parent site. The settings step follows it.
    std::map<std::string, std::string> renames;
    std::map<std::string, std::vector<std::string>> php_needs;

    // The other tool's domain.
    if (setup.tld && !equal_ignoring_case(*setup.tld, tld)) {
        // A real name makes the note concrete: the first link with a usable label, or failing that
        // the first project of the first parked folder that has any.
        std::optional<std::string> example;
        for (const auto& link : setup.sites) {
            auto label = label_of(link.name);
            if (usable(label)) {
                example = label;
                break;
            }
        }
        if (!example) {
            for (const auto& folder : setup.parked) {
                auto listed = sites::list_parked_folder(folder);
                if (!listed.empty()) {
                    example = listed.front().first;
                    break;
                }
            }
        }
        const auto theirs = short_label(*setup.tld);
        if (example)
            plan.notes.push_back(fmt::format("{} used .{}. Quenlo serves every site at .{}, so {}.{} becomes {}.{}.", tool,
                                             theirs, tld, *example, theirs, *example, tld));
        else
            plan.notes.push_back(fmt::format("{} used .{}. Quenlo serves every site at .{}.", tool, theirs, tld));
    }

    if (!setup.left_out.empty()) {
        // At most eight entries are named. With ten, the list is those eight followed by "2 more".
        std::vector<std::string> entries(setup.left_out.begin(),
                                         setup.left_out.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, setup.left_out.size())));
        if (setup.left_out.size() > 8) entries.push_back(fmt::format("{} more", setup.left_out.size() - 8));
        // The last entry is taken off and joined with "and", so a, b, c reads "a, b and c". A
        // single entry stands alone.
        std::string list = entries.back();
        if (entries.size() > 1) {
            entries.pop_back();
            list = fmt::format("{} and {}", fmt::join(entries, ", "), list);
        }
        plan.notes.push_back(fmt::format(
            "Not imported, because Quenlo doesn't take them from {}: {}. Set them up in Quenlo after importing if you need them.",
            tool, list));
    }

    for (const auto& folder : setup.parked) {
        const auto shown = clean_text(folder.string());
        struct stat st{};
        // Follows links, so a link to a folder is accepted. A missing path or a plain file is
        // reported and skipped without ending the plan.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            plan.unread.push_back({folder.string(), "This folder isn't there any more"});
            continue;
        }
        // Collected before the check for an already parked folder, because settings of its
        // projects may still need importing.
        const auto listed = sites::list_parked_folder(folder);
        for (const auto& [name, path] : listed) {
            if (std::none_of(parked_sites.begin(), parked_sites.end(), [&](const auto& s) { return s.first == name; }))
                parked_sites.emplace_back(name, path);
        }
        if (std::any_of(config.parked.begin(), config.parked.end(), [&](const std::string& p) { return same_folder(p, folder); })) {
            plan.already.push_back(fmt::format("{} is already parked", shown));
            continue;
        }
        // Added before the links are looked at, so a link to one of these projects is recognised
        // as coming with the folder.
        for (const auto& [name, path] : listed) known.push_back({name, path, {}, Origin::parked, folder});
        ImportItem item;
        item.id = "folder:" + folder.string();
        item.kind = ItemKind::folder;
        item.title = shown;
        item.detail = listed.size() == 1 ? std::string("1 project") : fmt::format("{} projects", listed.size());
        item.checked = true;
        push_plan_item(plan, std::move(item), ParkAction{folder});
    }

    // Names without a dot go first. A link "api.shop" can then find its parent "shop" even when
    // the other tool lists "shop" later.
    std::vector<const LinkedSite*> links;
    for (const auto& link : setup.sites) {
        if (link.name.find('.') == std::string::npos) links.push_back(&link);
    }
    for (const auto& link : setup.sites) {
        if (link.name.find('.') != std::string::npos) links.push_back(&link);
    }
    // Returns a pointer into known. Adding to known can move its elements, so a result mustn't be
    // used after the push_back further down.
    auto find_by_name = [&](std::string_view name) -> const KnownSite* {
        for (const auto& k : known) {
            if (k.name == name) return &k;
        }
        return nullptr;
    };
    auto find_by_alias = [&](std::string_view name) -> const KnownSite* {
        for (const auto& k : known) {
            if (std::find(k.aliases.begin(), k.aliases.end(), name) != k.aliases.end()) return &k;
        }
        return nullptr;
    };
    for (const auto* link : links) {
        const auto lower = ascii_lower(link->name);
        const auto label = label_of(link->name);
        if (!usable(label)) {
            plan.notes.push_back(fmt::format("{} can't be an address in Quenlo, so it's left out.", short_label(link->name)));
            continue;
        }
        if (!seen.insert(label).second) continue;
        const KnownSite* same_name = find_by_name(label);
        const KnownSite* alias_match = same_name ? nullptr : find_by_alias(label);
        // Same name and same folder leave nothing to add, but the rename is still recorded so that
        // the link's settings reach the existing site.
        if (same_name && same_folder(same_name->folder, link->folder)) {
            if (same_name->origin == Origin::parked)
                plan.already.push_back(fmt::format("{}.{} comes with {}", label, tld, clean_text(same_name->parked_folder.string())));
            else
                plan.already.push_back(fmt::format("{}.{} is already in Quenlo", label, tld));
            renames[lower] = label;
            continue;
        }
        // Here the settings are sent to the site that owns the alias, since the alias has no
        // settings entry of its own name.
        if (alias_match && same_folder(alias_match->folder, link->folder)) {
            plan.already.push_back(fmt::format("{}.{} already answers as an alias of {}.{}", label, tld, alias_match->name, tld));
            renames[lower] = alias_match->name;
            continue;
        }
        bool answered = false;
        // Tries the parents from the longest to the shortest: "a.b.c" looks for "b.c", then "c".
        // The first known parent ends the search. If it serves the same folder the link needs no
        // item; if it serves another folder, the link goes on to get one.
        for (std::size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
            const auto parent = std::string_view(lower).substr(dot + 1);
            const KnownSite* found = find_by_name(parent);
            if (!found) found = find_by_alias(parent);
            if (!found) continue;
            if (same_folder(found->folder, link->folder)) {
                plan.already.push_back(fmt::format("{}.{} already answers through {}.{}", short_label(lower), tld, found->name, tld));
                renames[lower] = found->name;
                answered = true;
            }
            break;
        }
        if (answered) continue;
        ImportItem item;
        // The name is taken by a site with another folder. The link is still offered, but with a
        // note, and the note leaves it unticked below.
        if (same_name) {
            if (same_name->origin == Origin::parked)
                item.notes.push_back(fmt::format("{}.{} is also a folder in {}. Rename one after importing.", label, tld,
                                                 clean_text(same_name->parked_folder.string())));
            else
                item.notes.push_back(fmt::format("{}.{} is already another site. Rename one after importing.", label, tld));
        } else if (alias_match) {
            item.notes.push_back(fmt::format("{}.{} is already an alias of {}.{}. Rename one after importing.", label, tld,
                                             alias_match->name, tld));
        }
        if (!item.notes.empty()) {
            // Settings keyed by the name as the other tool wrote it (www.Blog) belong to this link too:
            // they mustn't land on the other site that holds the label.
            conflicted.insert(label);
            conflicted.insert(lower);
        } else {
            // Only links without a conflict become known, so later links and settings can't be
            // matched to a name that belongs to another site.
            known.push_back({label, link->folder, {}, Origin::link, {}});
        }
        renames[lower] = label;
        item.id = "link:" + label;
        item.kind = ItemKind::link;
        item.title = short_label(link->name);
        // The address is shown only when it differs from the name the user knows; otherwise the
        // folder says more.
        item.detail = label != lower ? fmt::format("Answers at {}.{}", label, tld) : clean_text(link->folder.string());
        item.checked = item.notes.empty();
        push_plan_item(plan, std::move(item), LinkAction{label, link->folder});
    }

    // Several of the other tool's names can lead to one site here, so their settings are merged
    // before anything is compared.
    std::map<std::string, ToolSiteSettings> by_site;
    for (const auto& [raw_key, settings] : setup.site_settings) {
        const auto key = ascii_lower(raw_key);
        // Comes before the rename lookup, because conflicting links have an entry there too and it
        // would lead to the other site.
        if (conflicted.contains(key)) continue;
        std::string site;
        if (auto it = renames.find(key); it != renames.end()) {
            site = it->second;
        } else {
            const auto label = label_of(key);
            if (!usable(label)) continue;
            // A name that isn't a link must be a project in a parked folder, and the known site of
            // that label must serve the same folder. Otherwise the settings would land on an
            // unrelated site that happens to share the name, so they are dropped.
            auto parked = std::find_if(parked_sites.begin(), parked_sites.end(), [&](const auto& s) { return s.first == label; });
            const KnownSite* k = find_by_name(label);
            if (parked == parked_sites.end() || !k || !same_folder(parked->second, k->folder)) continue;
            site = label;
        }
        // HTTPS is kept if any of the merged entries has it, while the first PHP version found
        // stays. One entry with PHP 8.2 and another with HTTPS give one item with both.
        auto [it, fresh] = by_site.try_emplace(site, settings);
        if (!fresh) {
            it->second.secure = it->second.secure || settings.secure;
            if (!it->second.php) it->second.php = settings.php;
        }
    }
    for (auto& [site, settings] : by_site) {
        const auto theirs = settings.php;
        // A version that isn't offered, such as 7.4, becomes a note and is cleared. The HTTPS part
        // of the same site is still considered.
        if (settings.php &&
            std::find(std::begin(offered_php), std::end(offered_php), *settings.php) == std::end(offered_php)) {
            plan.notes.push_back(fmt::format("{} used PHP {}. Quenlo runs PHP 8.0 to 8.5, so it uses Quenlo's default.",
                                             site, short_label(*settings.php)));
            settings.php.reset();
        }
        if (!settings.secure && !settings.php) continue;
        config::SiteSettings current;
        if (auto it = config.sites.find(site); it != config.sites.end()) current = it->second;
        // Only switching HTTPS on counts as a change; a site that is secure here but wasn't in the
        // other tool is left as it is.
        const bool https_changes = settings.secure && !current.secure;
        const bool php_changes = settings.php && current.runtime_version != settings.php;
        // Only sites whose version would change are recorded, so a PHP item lists just the sites
        // this plan moves to that version.
        if (php_changes) php_needs[*settings.php].push_back(site);
        if (!https_changes && !php_changes) {
            plan.already.push_back(fmt::format("{}.{} already has {}", site, tld, settings_detail(settings.secure, theirs)));
            continue;
        }
        // The item carries only what differs. If HTTPS is already on and the version isn't, both
        // its text and its action mention PHP alone.
        const auto php = php_changes ? settings.php : std::nullopt;
        ImportItem item;
        item.id = "site:" + site;
        item.kind = ItemKind::settings;
        item.title = fmt::format("{}.{}", site, tld);
        item.detail = settings_detail(https_changes, php);
        item.checked = true;
        push_plan_item(plan, std::move(item), SettingsAction{site, https_changes, php});
    }

    // Walks from 8.5 down to 8.0 and skips versions that no site needs or that are installed
    // already.
    for (auto it = std::rbegin(offered_php); it != std::rend(offered_php); ++it) {
        const std::string version(*it);
        auto needs = php_needs.find(version);
        if (needs == php_needs.end()) continue;
        if (std::find(installed_php.begin(), installed_php.end(), version) != installed_php.end()) continue;
        std::vector<std::string> shown;
        for (const auto& site : needs->second) shown.push_back(fmt::format("{}.{}", site, tld));
        ImportItem item;
        item.id = "php:" + version;
        item.kind = ItemKind::php;
        item.title = "PHP " + version;
        item.detail = fmt::format("Used by {}", fmt::join(shown, ", "));
        item.checked = true;
        push_plan_item(plan, std::move(item), PhpAction{version});
    }

    // One entry for each folder, however many sites share it, so its project file is read and
    // offered once. The first known site gives the entry its name.
    std::vector<SiteFolder> folders;
    for (const auto& k : known) {
        if (std::any_of(folders.begin(), folders.end(), [&](const SiteFolder& f) { return same_folder(f.folder, k.folder); }))
            continue;
        folders.push_back({k.name, k.folder});
    }
    // Only adds to the already list, for folders that have both a wyvel.toml and another tool's
    // file. It removes nothing from the folders passed on below.
    for (const auto& f : folders) {
        if (!file_present(f.folder / "wyvel.toml")) continue;
        if (file_present(f.folder / "herd.yml") || file_present(f.folder / "herd.yaml") || file_present(f.folder / ".flockrc"))
            plan.already.push_back(fmt::format("{} already has a {}", clean_text(f.folder.string()), "wyvel.toml"));
    }
    auto [read, unread] = read_project_settings_files(folders);
    for (auto& u : unread) plan.unread.push_back(std::move(u));
    for (auto& settings : read) {
        std::string file = ".flockrc";
        if (!settings.from_flock) file = "herd.yml";
        ImportItem item;
        item.id = "project:" + settings.folder.string();
        item.kind = ItemKind::projectFile;
        item.title = fmt::format("wyvel.toml from {} in {}", file, clean_text(settings.folder.string()));
        if (!settings.descriptions.empty()) item.detail = fmt::format("{}", fmt::join(settings.descriptions, ", "));
        item.notes = settings.notes;
        // Starts unticked, unlike the settings and PHP items, as applying it writes a file into
        // the project's own folder.
        item.checked = false;
        // The settings are moved away here, so the id, title, detail and notes must be filled from
        // them first.
        push_plan_item(plan, std::move(item), std::move(settings));
    }

    // Done once at the end, so entries from the tool's setup, from missing folders and from
    // project files are all cleaned the same way.
    for (auto& u : plan.unread) u.path = clean_text(u.path);
    return plan;
}

// These names appear in the plan's notes. A value outside the enumerators gets the same name as
// projects.
std::string_view source_display_name(Source source) {
    switch (source) {
    case Source::herd: return "Herd";
    case Source::valet: return "Valet";
    case Source::flock: return "Flock";
    case Source::projects: return "Project files";
    }
    return "Project files";
}

} // namespace wyvel::importer
