#pragma once
// Which modules a PHP line loads, which extensions a site's project requires that its line lacks,
// and the advice that goes with each.

#include "core/engine/engine_error.hpp"
#include "core/runtimes/php/php_layout.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

// The extensions shipped with the publisher's builds, and those built apart with their lines.
extern const std::array<std::string_view, 33> php_bundled_extensions;
struct ExtensionBuild {
    std::string_view name;
    std::vector<std::string_view> minors;
};
extern const std::array<ExtensionBuild, 10> php_extension_builds;

// "8.4.12" gives "8.4"; "8" stays "8".
std::string php_minor_of(std::string_view text);
// The modules a line is expected to load when `php -m` can't say.
std::set<std::string> expected_php_modules(std::string_view minor);

// The modules `php -m` of the line lists with the generated settings; the expected set when the
// line is missing or PHP can't answer. A run's outcome, failed or not, is kept for a minute. Blocks.
std::set<std::string> php_modules(PhpState& state, std::string_view minor);

enum class ExtensionFix { turn_on, not_on_this_platform, older_build, not_in_wyvel_build, not_loaded };

// "turnOn", "notOnThisPlatform", "olderBuild", "notInWyvelBuild", "notLoaded".
std::string_view extension_fix_text(ExtensionFix fix);

struct MissingExtension {
    std::string name;
    ExtensionFix fix = ExtensionFix::not_loaded;
    std::string text;

    bool operator==(const MissingExtension&) const = default;
};

// The newest offered line other than `site_minor` whose modules, as `modules_of` lists them,
// hold `extension`; it stops at the first such line.
std::optional<std::string_view> find_php_with_extension(
    std::string_view extension, std::string_view site_minor,
    const std::function<std::set<std::string>(std::string_view)>& modules_of);

// The Debian package that brings `extension` to the packaged PHP `minor`: "php8.2-imap".
std::string extension_package(std::string_view minor, std::string_view extension);

// The sentence for a missing extension; `other` is another offered line that has it, `package`
// the system package that brings it when the line comes from this system's packages.
std::string missing_extension_text(ExtensionFix fix, std::string_view name, std::string_view version,
                                   std::optional<std::string_view> other, std::string_view platform,
                                   std::optional<std::string_view> package = std::nullopt);

// "This project needs a, b and c, which PHP 8.4 here doesn't have." followed by each extension's
// own advice; empty when nothing is missing.
std::string extension_gap_text(const std::vector<MissingExtension>& missing, std::string_view version);

// The extension names ("redis", not "ext-redis") the project at `folder` requires.
std::set<std::string> composer_required_extensions(const fs::path& folder);

struct PhpExtensionReport {
    std::string site;
    std::string php;
    std::vector<std::string> required;
    std::vector<MissingExtension> missing;
};
nlohmann::ordered_json php_extension_report_json(const PhpExtensionReport& report);

// The extensions the site's project requires and which of them its PHP line lacks. Refuses
// sites PHP doesn't serve. Blocks: it may run PHP.
engine::EngineResult<PhpExtensionReport> check_site_php_extensions(engine::Engine& engine, const std::string& site);

} // namespace wyvel::runtimes::php
