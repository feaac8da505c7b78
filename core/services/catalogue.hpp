#pragma once
// The built-in table of helper service kinds, and the pure questions asked of it: where a
// version's programs come from here, why a version can't run here, which ports a service holds.

#include "core/api/records/service_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::services {

// Codes are fixed: other tables are indexed by them. Not the catalogue order.
enum class ServiceKind : std::uint8_t {
    mail = 0,
    mysql = 1,
    mariadb = 2,
    postgres = 3,
    mongodb = 4,
    valkey = 5,
    redis = 6,
    garnet = 7,
    memcached = 8,
    meilisearch = 9,
    rustfs = 10,
    typesense = 11,
    reverb = 12,
};

inline constexpr std::size_t service_kind_count = 13;

struct ServiceVersion {
    std::string_view version;
    std::string_view note; // "" when the catalogue gives none
};

// MongoDB's two-archive download, checked by checksum, signature and the tools feed.
struct MongoDbDownload {
    std::string archive_url;
    std::string checksum_url;
    std::string signature_url;
    std::string tools_url;
    std::string tools_feed_url;
    std::string_view release_key; // ASCII-armoured OpenPGP block; empty when this build holds none

    bool operator==(const MongoDbDownload&) const = default;
};

struct ZipDownload {
    std::string url;
    bool operator==(const ZipDownload&) const = default;
};

// A compressed tar archive (the Linux builds of most publishers).
struct TarDownload {
    std::string url;
    bool operator==(const TarDownload&) const = default;
};

// A single executable, saved under `file_name`.
struct ProgramDownload {
    std::string url;
    std::string file_name;
    bool operator==(const ProgramDownload&) const = default;
};

// A source archive built on this computer (Redis and Valkey where nothing ready-made exists).
struct SourceTarball {
    std::string url;
    bool operator==(const SourceTarball&) const = default;
};

// One link of a system install: `link` inside the install folder points at `target`. A target
// ending in "/*" links each entry of that folder into the `link` folder.
struct SystemLink {
    std::string_view link;
    std::string_view target;
    bool operator==(const SystemLink&) const = default;
};

// Programs this system's packages provide: installing links them, after checking that every
// package is installed. `runs_as` is the kind whose command lines the linked programs take (MariaDB
// where MySQL is asked for, Redis for Valkey).
struct SystemDownload {
    std::span<const std::string_view> packages;
    std::span<const SystemLink> links;
    ServiceKind runs_as = ServiceKind::mail;

    bool operator==(const SystemDownload& other) const;
};

using ServiceDownload =
    std::variant<ZipDownload, TarDownload, ProgramDownload, MongoDbDownload, SystemDownload, SourceTarball>;

// The version line a system package provides.
struct SystemPackage {
    std::string_view version;
    SystemDownload source;
};

// The second port a kind listens on, `offset` from its main one, and what it is for.
struct CompanionPort {
    int offset = 0; // 0: none
    std::string_view role;
};

// Where a service's own web page answers.
enum class WebPage : std::uint8_t { none, main_port, companion_port };

// How a database client program reaches the service: before_port, the port, after_port.
struct ClientUrl {
    std::string_view before_port; // "": no client URL
    std::string_view after_port;
    bool named = true; // the query names the connection for the client's list
};

// Where one connection setting's value comes from.
enum class EnvValue : std::uint8_t {
    text,           // `text` as it stands
    port,           // the main port
    port_url,       // `text` then the main port
    companion_url,  // `text` then the companion port
    database_url,   // `text`, the main port, "/" and the database name
    services_key,
    storage_secret,
};

struct EnvLine {
    std::string_view name;
    EnvValue from = EnvValue::text;
    std::string_view text;
};

// A file or folder whose presence in the data folder means it holds databases.
struct DataMarker {
    std::string_view name;
    bool folder = false;
};

// One row per kind: every fact the daemon knows about a kind lives here.
struct ServiceCatalogueEntry {
    std::string_view id;
    std::string_view label;
    std::string_view what;
    std::string_view download;
    std::span<const ServiceVersion> versions; // never empty; the first is the default
    std::uint16_t port = 0;
    std::string_view program; // base name of the main executable
    ServiceKind kind = ServiceKind::mail;
    bool on_by_default = false;
    bool multiple = true;

    // Offered for adding on each platform; any other platform is asked as Linux.
    bool on_windows = true;
    bool on_macos = true;
    bool on_linux = true;
    // Installed as Composer packages and run by PHP: offered everywhere, downloads nothing.
    bool runs_on_php = false;
    // Where a version's programs come from; none where these are null or empty.
    std::optional<ServiceDownload> (*windows_build)(std::string_view version) = nullptr;
    std::optional<ServiceDownload> (*linux_build)(std::string_view version) = nullptr;
    std::span<const SystemPackage> system_packages = {}; // tried before the Linux build
    // What the computer must have.
    std::optional<std::pair<int, int>> macos_needs = {};
    std::string_view macos_hint = {}; // follows the "Needs macOS" reason
    bool needs_avx = false;
    std::string_view windows_missing = {}; // the reason when Windows has no source; "" for the usual one

    std::size_t short_version_parts = 1; // dot-separated components a title shows
    bool bare_title = false;             // titled by its label alone

    CompanionPort companion = {};
    bool chosen_web_port = false; // a web page on a port chosen once per service (not held by it)
    WebPage web_page = WebPage::none;

    std::optional<DatabaseEngine> database = {};
    ClientUrl client_url = {};
    std::span<const DataMarker> database_markers = {};
    std::span<const EnvLine> laravel_env = {};
    std::span<const EnvLine> generic_env = {};
    std::span<const EnvLine> rails_env = {}; // empty: the generic lines
};

// The platform name this build asks the catalogue with.
inline constexpr std::string_view this_platform = "linux";

// Every entry in catalogue order, Reverb last.
std::span<const ServiceCatalogueEntry> service_catalogue();
// Exact, case-sensitive match of the id.
const ServiceCatalogueEntry* catalogue_entry(std::string_view id);
const ServiceCatalogueEntry& catalogue_entry(ServiceKind kind);
std::string_view kind_id(ServiceKind kind);

// Whether the kind is listed and can be added on `platform` ("linux", "windows", "macos").
bool kind_offered(ServiceKind kind, std::string_view platform = this_platform);

// `os` is "windows", "macos" or "linux"; `arch` "x86_64" or "aarch64". None for versions outside
// the 8.0 and 7.0 series and for platforms without a build.
std::optional<MongoDbDownload> mongodb_download_plan(std::string_view version, std::string_view os,
                                                     std::string_view arch);

// Where the programs of `version` come from on `platform`; none when there is no source there. A
// version the catalogue doesn't list is still formatted into the URL patterns.
std::optional<ServiceDownload> download_source(ServiceKind kind, std::string_view version,
                                               std::string_view platform = this_platform);

// The system package source of the kind and version on this platform, if that is its source.
std::optional<SystemDownload> system_source(ServiceKind kind, std::string_view version,
                                            std::string_view platform = this_platform);

// The main port, then the companion port of Typesense (port - 1) or RustFS (port + 1, none at 65535).
std::vector<std::uint16_t> service_ports(ServiceKind kind, std::uint16_t port);
// The companion port alone; none for kinds without one.
std::optional<std::uint16_t> companion_port(ServiceKind kind, std::uint16_t port);

// What the computer offers that a service may need. The system version is known on macOS only.
struct SystemFacts {
    std::string_view platform = this_platform;
    std::optional<std::pair<int, int>> system_version;
    bool has_avx = true;
};

// This computer's facts, read once per process.
const SystemFacts& this_system();

// Why the kind's `version` can't run here; none when it can.
std::optional<std::string> unavailable_reason(ServiceKind kind, std::string_view version, const SystemFacts& facts);
// The reason a whole kind can't be added: none when any of its versions can run.
std::optional<std::string> kind_unavailable_reason(ServiceKind kind, const SystemFacts& facts);

// The version's first two dot-separated components for mysql, mariadb, mongodb, redis, memcached
// and typesense, its first for other kinds; a shorter version whole.
std::string short_version(ServiceKind kind, std::string_view version);
// "Mail" for the mail catcher, else "{label} {short version}"; a version another kind's system
// package serves names that kind first: "MariaDB 10.11 for MySQL".
std::string service_title(ServiceKind kind, std::string_view version);

} // namespace wyvel::services
