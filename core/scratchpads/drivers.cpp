#include "core/scratchpads/drivers.hpp"

#include "core/config/site_settings.hpp"
#include "core/sites/folders/detect.hpp"
#include "core/sites/site.hpp"

#include <array>
#include <cstddef>

namespace wyvel::scratchpads {
namespace {

using D = ScratchpadDriver;
using L = ScratchpadLanguage;
using F = DriverFamily;

struct Row {
    D driver;
    std::string_view text;
    std::string_view name;
    L language;
    F family;
    std::array<std::string_view, 5> ready;
    bool boots;
    std::string_view note;
    std::string_view comment;
    std::string_view import_line;  // empty: none
    std::string_view code;
};

constexpr std::string_view note_artisan = "Booted like artisan: your models, facades and helpers are ready, and $app is the container.";
constexpr std::string_view note_wp = "wp-load.php has run: every function, your plugins and $wpdb. Queries come from $wpdb.";
constexpr std::string_view note_node = "Runs in the project: import its modules and packages. .env is loaded and top-level await works.";
constexpr std::string_view note_plain_node = "Runs as plain Node in the project: import its modules; the app itself isn't booted.";
constexpr std::string_view last_line = "// The last line's value is shown.";
constexpr std::string_view js_ready[] = {"your packages", ".env", "await"};

// In the enum's order.
constexpr Row rows[] = {
    {D::laravel, "laravel", "Laravel", L::php, F::php, {"$app", "your models", "facades", "helpers"}, true, note_artisan,
     "// Runs inside the app. The last line's value is shown.", "", "config('app.name')"},
    {D::statamic, "statamic", "Statamic", L::php, F::php, {"$app", "Entry", "Collection", "facades", "helpers"}, true,
     note_artisan, "// Runs inside the app. The last line's value is shown.", "", "config('app.name')"},
    {D::word_press, "wordpress", "WordPress", L::php, F::php, {"$wpdb", "WordPress's functions", "your plugins"}, true,
     note_wp, "// Runs inside WordPress. The last line's value is shown.", "", "get_bloginfo('name')"},
    {D::bedrock, "bedrock", "WordPress", L::php, F::php, {"$wpdb", "WordPress's functions", "your plugins"}, true,
     note_wp, "// Runs inside WordPress. The last line's value is shown.", "", "get_bloginfo('name')"},
    {D::symfony, "symfony", "Symfony", L::php, F::php, {"$kernel", "$container", "$em with Doctrine"}, true,
     "The kernel is booted in the dev environment, with its container and Doctrine's entity manager.",
     "// Runs inside the kernel. The last line's value is shown.", "", "$kernel->getEnvironment()"},
    {D::craft, "craft", "Craft", L::php, F::php, {"Craft::$app", "element queries"}, true,
     "Craft's console app is booted: Craft::$app and element queries are ready.",
     "// Runs inside Craft. The last line's value is shown.", "", "Craft::$app->getSites()->getPrimarySite()->name"},
    {D::php, "php", "PHP", L::php, F::php, {"Composer's autoloader"}, false,
     "Runs in the project with Composer's autoloader, when it has one.", last_line, "", "PHP_VERSION"},
    {D::django, "django", "Django", L::python, F::python, {"your models", "settings", "connection", "timezone"}, true,
     "django.setup() has run. Every model is imported, with settings, connection and timezone.",
     "# Runs inside Django. The last line's value is shown.", "", "settings.INSTALLED_APPS"},
    {D::flask, "flask", "Flask", L::python, F::python, {"app", "the shell context"}, true,
     "Runs inside an app context, with the names flask shell gives you.",
     "# Runs inside the app. The last line's value is shown.", "", "app.url_map"},
    {D::python, "python", "Python", L::python, F::python, {"the project's packages"}, false,
     "Runs in the project's environment, with its packages importable.", "# The last line's value is shown.",
     "import sys", "sys.version"},
    {D::rails, "rails", "Rails", L::ruby, F::ruby, {"your models", "app", "helper", "Rails.cache"}, true,
     "The app is loaded with your models, helpers and Rails.cache, and app can make requests.",
     "# Runs inside Rails. The last line's value is shown.", "", "Rails.env"},
    {D::ruby, "ruby", "Ruby", L::ruby, F::ruby, {"the bundle's gems"}, false,
     "Runs with the project's bundle, when it has one.", "# The last line's value is shown.", "", "RUBY_VERSION"},
    {D::next, "next", "Next.js", L::type_script, F::node, {"your path aliases", ".env files", "await"}, false,
     "Your tsconfig paths and .env files are loaded, and top-level await works.", last_line, "", "process.version"},
    {D::nuxt, "nuxt", "Nuxt", L::type_script, F::node, {js_ready[0], js_ready[1], js_ready[2]}, false, note_node,
     last_line, "", "process.version"},
    {D::adonis, "adonis", "AdonisJS", L::type_script, F::node, {js_ready[0], js_ready[1], js_ready[2]}, false,
     note_plain_node, last_line, "", "process.version"},
    {D::nest, "nest", "NestJS", L::type_script, F::node, {js_ready[0], js_ready[1], js_ready[2]}, false,
     note_plain_node, last_line, "", "process.version"},
    {D::node, "node", "Node", L::type_script, F::node, {js_ready[0], js_ready[1], js_ready[2]}, false, note_node,
     last_line, "", "process.version"},
    {D::bun, "bun", "Bun", L::type_script, F::bun, {"Bun", "your packages", "await"}, false,
     "Runs with Bun in the project: import its modules and packages.", last_line, "", "Bun.version"},
    {D::deno, "deno", "Deno", L::type_script, F::deno, {"Deno", "deno.json imports", "await"}, false,
     "Runs with Deno in the project, with its deno.json imports.", last_line, "", "Deno.version"},
    {D::go, "go", "Go", L::go, F::go, {"your module's packages", "fmt"}, false,
     "Runs as a small main package inside your module, so its packages can be imported, internal ones too.",
     "// Print what you want to see.", "import \"runtime\"", "fmt.Println(runtime.Version())"},
};

const Row& row_of(D driver) { return rows[static_cast<std::size_t>(driver)]; }

D php_driver(std::string_view framework) {
    if (framework == "Laravel") return D::laravel;
    if (framework == "Statamic") return D::statamic;
    if (framework == "WordPress") return D::word_press;
    if (framework == "Bedrock") return D::bedrock;
    if (framework == "Symfony") return D::symfony;
    if (framework == "Craft") return D::craft;
    return D::php;
}

D python_driver(std::string_view framework) {
    if (framework == "Django") return D::django;
    if (framework == "Flask") return D::flask;
    return D::python;
}

D driver_from_files(const std::filesystem::path& folder) {
    const auto marker = sites::framework_marker_files(folder);
    struct Pair {
        std::string_view marker;
        D driver;
    };
    static constexpr Pair pairs[] = {
        {"Laravel", D::laravel}, {"Go", D::go},         {"Rails", D::rails},   {"Rack", D::ruby},
        {"Django", D::django},   {"Python", D::python}, {"Deno", D::deno},     {"Bun", D::bun},
        {"Adonis", D::adonis},   {"Nest", D::nest},     {"Next", D::next},     {"Nuxt", D::nuxt},
        {"PHP", D::php},
    };
    for (const auto& pair : pairs)
        if (pair.marker == marker) return pair.driver;
    return D::node;
}

D driver_of_kind(const sites::SiteKind& kind, const std::filesystem::path& folder) {
    using sites::KindVariant;
    switch (kind.variant) {
    case KindVariant::Php: return php_driver(kind.framework);
    case KindVariant::Python: return python_driver(kind.framework);
    case KindVariant::Command:
        if (kind.framework == "Laravel Octane") return D::laravel;
        if (kind.framework == "Rails") return D::rails;
        if (kind.framework == "Rack") return D::ruby;
        if (kind.framework == "Deno") return D::deno;
        if (kind.framework == "Go") return D::go;
        break;
    case KindVariant::Static:
    case KindVariant::Port:
    case KindVariant::Undetected: break;
    }
    return driver_from_files(folder);
}

} // namespace

static_assert(std::size(rows) == 20);

DriverFamily driver_family(ScratchpadDriver driver) { return row_of(driver).family; }
std::string_view driver_text(ScratchpadDriver driver) { return row_of(driver).text; }
std::string_view driver_name(ScratchpadDriver driver) { return row_of(driver).name; }

std::string driver_sample(ScratchpadDriver driver) {
    const Row& row = row_of(driver);
    std::string sample(row.comment);
    sample += '\n';
    if (!row.import_line.empty()) {
        sample += row.import_line;
        sample += '\n';
    }
    sample += '\n';
    sample += row.code;
    sample += '\n';
    return sample;
}

DriverInfo scratchpad_driver_for(ScratchpadDriver driver, std::string runtime) {
    const Row& row = row_of(driver);
    DriverInfo info;
    info.driver = driver;
    info.name = std::string(row.name);
    info.language = row.language;
    info.runtime = std::move(runtime);
    for (auto item : row.ready)
        if (!item.empty()) info.ready.emplace_back(item);
    info.note = std::string(row.note);
    info.sample = driver_sample(driver);
    info.boots = row.boots;
    return info;
}

ScratchpadDriver framework_runner_kind(const sites::Site& site) {
    // The stored detection of a site with its own command describes only that command.
    if (site.settings->command) return driver_of_kind(sites::detect_php_framework(site.folder, std::nullopt), site.folder);
    return driver_of_kind(site.kind, site.folder);
}

} // namespace wyvel::scratchpads
