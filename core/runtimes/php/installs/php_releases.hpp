#pragma once
// Which build of each PHP line can be installed: the PHP builds site's release listing (with its
// test builds for the preview line) and the extension builds of Quenlo's signed builds list laid
// over it. Read once per run and kept until the rebuilt-build check empties it.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/runtimes/builds_manifest.hpp"
#include "core/runtimes/php/php_layout.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::runtimes::php {

struct PhpArchive {
    std::string url;
    std::optional<std::string> sha256;
};

struct PhpRelease {
    std::string version;
    std::vector<PhpArchive> archives; // the PHP build first, then Quenlo's extension builds
    bool rebuilt = false;             // Quenlo's extension builds were added
};

// By minor line, in byte order of the keys.
using PhpReleaseList = std::map<std::string, PhpRelease>;

// Only 64-bit, non-thread-safe builds ("nts-<compiler>-x64") are chosen from a listing.
inline constexpr std::string_view php_arch_tag = "x64";
// The platform Quenlo's extension builds are looked up for.
inline constexpr std::string_view php_build_os = "linux";
inline constexpr std::string_view php_build_arch = "x86_64";

struct PhpExtensionBuild {
    std::string_view extension;
    std::span<const std::string_view> minors;
};
// The extensions Quenlo builds, with the lines each is built for, in a fixed order.
std::span<const PhpExtensionBuild> php_extension_builds();

// Where the listings are read from, and the kept result. Owned by the PHP record.
struct PhpReleaseSource {
    // Scheme and host of the PHP builds site; empty: no one publishes builds for this platform.
    std::string origin;
    // Quenlo's signed builds list; unset or failing: no extension builds.
    std::function<asio::awaitable<downloads::InstallResult<std::shared_ptr<const Manifest>>>()> builds_list;

    std::mutex lock;
    std::optional<PhpReleaseList> kept;
};

std::string php_releases_folder(std::string_view origin);
std::string php_qa_folder(std::string_view origin);

// One release of a listing member, or none when the member doesn't meet the listing's rules.
std::optional<PhpRelease> read_php_release_entry(std::string_view key, const nlohmann::json& value,
                                                 std::string_view suffix, std::string_view folder);
// Every readable member of a listing; archive addresses are `folder` followed by the zip's path.
PhpReleaseList parse_php_listing(const nlohmann::json& listing, std::string_view arch, std::string_view folder);
// Adds the preview line from the test-builds listing when the release list lacks it.
void add_php_previews(PhpReleaseList& releases, const nlohmann::json& qa_listing, std::string_view arch,
                      std::string_view qa_folder);

// Quenlo's newest build of each extension made for `minor`, in the table's order.
std::vector<const Build*> maker_extension_builds(const Manifest& manifest, std::string_view minor);
// Appends those builds' files to each release, which then counts as rebuilt.
void add_maker_extension_archives(PhpReleaseList& releases, const Manifest& manifest);

// The listed digests of a release, sorted and joined by "\n": what ARCHIVES holds once it is installed.
std::string php_archives_text(const PhpRelease& release);

// One JSON document; a failure is "{url}: {cause}".
asio::awaitable<std::expected<nlohmann::json, std::string>> fetch_json(downloads::HttpClient client, std::string url);

// The kept list, else the listings read now (and then kept). Fails with Http when the release
// listing can't be read; the test builds and the builds list only add to it.
asio::awaitable<downloads::InstallResult<PhpReleaseList>> fetch_php_releases(std::shared_ptr<PhpReleaseSource> source,
                                                                           downloads::HttpClient client);
// Forgets the kept list, so the next fetch reads the listings again.
void forget_php_releases(PhpReleaseSource& source);
// The kept list, if there is one; never reads anything.
std::optional<PhpReleaseList> kept_php_releases(PhpReleaseSource& source);

} // namespace wyvel::runtimes::php
