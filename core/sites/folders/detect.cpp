#include "core/sites/folders/detect.hpp"

#include "core/base/text/regex.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/codec/toml_source.hpp"
#include "core/config/bounded_file.hpp"
#include "core/supervisor/site_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace wyvel::sites {

namespace fs = std::filesystem;

namespace {

// Project files a probe reads are small; anything bigger is not one we recognise.
constexpr std::size_t probe_read_limit = 1024 * 1024;

bool exists_in(const fs::path& folder, std::string_view rel) {
    std::error_code ec;
    return fs::exists(folder / rel, ec);
}

bool is_file_in(const fs::path& folder, std::string_view rel) {
    std::error_code ec;
    auto status = fs::status(folder / rel, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// The whole file as valid UTF-8; missing, a folder, unreadable, too big or not UTF-8 is none.
std::optional<std::string> read_text(const fs::path& folder, std::string_view rel) {
    auto bytes = config::read_file_bounded(folder / rel, probe_read_limit);
    if (!bytes) return std::nullopt;
    if (utf8_lossy(*bytes) != *bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<nlohmann::json> read_package_json(const fs::path& folder) {
    auto text = read_text(folder, "package.json");
    if (!text) return std::nullopt;
    auto parsed = codec::parse_json(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

bool has_dependency(const nlohmann::json& package, const std::string& name) {
    if (!package.is_object()) return false;
    for (const char* member : {"dependencies", "devDependencies"}) {
        auto it = package.find(member);
        if (it != package.end() && it->is_object() && it->contains(name)) return true;
    }
    return false;
}

std::string trim_text(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    std::size_t start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(space);
    return std::string(text.substr(start, end - start + 1));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Built once, shared read-only; the patterns are constants known to compile.
struct PythonPatterns {
    Regex django;
    Regex fastapi;
    Regex starlette;
    Regex flask;
    Regex dependency_name;
};

const PythonPatterns& python_patterns() {
    static const PythonPatterns patterns{
        *Regex::compile(R"(DJANGO_SETTINGS_MODULE["']\s*,\s*["']([\w.]+)\.settings)"),
        *Regex::compile(R"((?m)^(\w+)\s*(?::[^=]*)?=\s*(?:fastapi\.)?FastAPI\()"),
        *Regex::compile(R"((?m)^(\w+)\s*(?::[^=]*)?=\s*(?:starlette\.applications\.)?Starlette\()"),
        *Regex::compile(R"((?m)^(\w+)\s*(?::[^=]*)?=\s*(?:flask\.)?Flask\()"),
        *Regex::compile(R"(^[\p{L}\p{N}_-]+)"),
    };
    return patterns;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> leading_name(std::string_view text) {
    auto m = python_patterns().dependency_name.search(text);
    if (!m || !m->groups[0]) return std::nullopt;
    return ascii_lower(*m->groups[0]);
}

std::vector<std::string> python_dependency_names(const fs::path& folder) {
    std::vector<std::string> names;
    if (auto requirements = read_text(folder, "requirements.txt")) {
        for (std::string_view line : split_lines(*requirements))
            if (auto name = leading_name(trim_text(line))) names.push_back(std::move(*name));
    }
    if (auto pyproject = read_text(folder, "pyproject.toml")) {
        if (auto table = codec::parse_toml(*pyproject)) {
            if (const auto* deps = (*table)["project"]["dependencies"].as_array()) {
                for (const auto& node : *deps)
                    if (auto text = node.value<std::string>())
                        if (auto name = leading_name(*text)) names.push_back(std::move(*name));
            }
        }
    }
    return names;
}

std::optional<SiteKind> django_app(const fs::path& folder, const std::string& manage) {
    const auto& patterns = python_patterns();
    std::string module = "config";
    if (auto m = patterns.django.search(manage); m && m->groups[1]) module = *m->groups[1];
    std::string module_folder = module;
    for (char& c : module_folder)
        if (c == '.') c = '/';
    bool asgi = false;
    if (is_file_in(folder / module_folder, "asgi.py")) {
        for (const auto& name : python_dependency_names(folder))
            if (name == "daphne" || name == "channels") asgi = true;
    }
    return python_kind("Django", module + "." + (asgi ? "asgi" : "wsgi") + ":application",
                       asgi ? PythonInterface::Asgi : PythonInterface::Wsgi);
}

std::string python_module(std::string_view candidate) {
    std::string module(candidate);
    if (module.ends_with(".py")) module.resize(module.size() - 3);
    if (module.ends_with("/__init__")) module.resize(module.size() - 9);
    for (char& c : module)
        if (c == '/') c = '.';
    return module;
}

std::optional<std::string> procfile_web_command(const fs::path& folder) {
    for (auto& entry : read_procfile(folder, "Procfile"))
        if (entry.name == "web") return std::move(entry.command);
    return std::nullopt;
}

} // namespace

std::optional<SiteKind> rails_runner(const fs::path& folder) {
    if (!is_file_in(folder, "Gemfile")) return std::nullopt;
    std::string lock = read_text(folder, "Gemfile.lock").value_or("");
    std::string framework;
    std::string command;
    if (is_file_in(folder, "config/application.rb")) {
        framework = "Rails";
        command = std::string(is_file_in(folder, "bin/rails") ? "ruby bin/rails" : "bundle exec rails") +
                  " server -b 127.0.0.1 -p $PORT";
    } else if (is_file_in(folder, "config.ru")) {
        framework = "Rack";
        bool puma = false;
        for (std::string_view line : split_lines(lock))
            if (trim_text(line).starts_with("puma (")) puma = true;
        command = puma ? "bundle exec puma -b tcp://127.0.0.1:$PORT" : "bundle exec rackup -o 127.0.0.1 -p $PORT";
    } else {
        return std::nullopt;
    }
    return command_kind(std::move(framework), "(bundle check >/dev/null 2>&1 || bundle install) && " + command);
}

std::optional<std::string> deno_runner(const fs::path& folder) {
    auto text = read_text(folder, "deno.json");
    if (!text) text = read_text(folder, "deno.jsonc");
    if (!text) return std::nullopt;
    for (const char* task : {"dev", "start"}) {
        auto pattern = Regex::compile(std::string(R"("tasks"\s*:\s*\{[^}]*")") + task + R"("\s*:)");
        if (pattern && pattern->found_in(*text)) return std::string("deno task ") + task;
    }
    for (const char* entry : {"main.ts", "main.js", "server.ts", "mod.ts"})
        if (is_file_in(folder, entry)) return std::string("deno run -A --watch ") + entry;
    return std::nullopt;
}

std::optional<SiteKind> python_runner(const fs::path& folder) {
    if (auto manage = read_text(folder, "manage.py")) return django_app(folder, *manage);
    const auto& patterns = python_patterns();
    const std::array<std::pair<const char*, const Regex*>, 3> frameworks{{
        {"FastAPI", &patterns.fastapi},
        {"Starlette", &patterns.starlette},
        {"Flask", &patterns.flask},
    }};
    for (const char* candidate : {"main.py", "app.py", "server.py", "api.py", "app/main.py", "src/main.py",
                                  "app/__init__.py", "src/app.py"}) {
        auto text = read_text(folder, candidate);
        if (!text) continue;
        for (const auto& [name, pattern] : frameworks) {
            auto m = pattern->search(*text);
            if (!m || !m->groups[1]) continue;
            bool asgi = std::string_view(name) != "Flask";
            return python_kind(name, python_module(candidate) + ":" + *m->groups[1],
                               asgi ? PythonInterface::Asgi : PythonInterface::Wsgi);
        }
    }
    return std::nullopt;
}

std::optional<std::string> node_framework(const fs::path& folder) {
    auto package = read_package_json(folder);
    if (!package) return std::nullopt;
    static const std::array<std::pair<const char*, const char*>, 11> table{{
        {"next", "Next.js"},
        {"nuxt", "Nuxt"},
        {"@tanstack/react-start", "TanStack Start"},
        {"@tanstack/solid-start", "TanStack Start"},
        {"@sveltejs/kit", "SvelteKit"},
        {"astro", "Astro"},
        {"@remix-run/dev", "Remix"},
        {"@11ty/eleventy", "Eleventy"},
        {"vite", "Vite"},
        {"express", "Express"},
        {"hono", "Hono"},
    }};
    for (const auto& [dependency, display] : table)
        if (has_dependency(*package, dependency)) return std::string(display);
    return std::nullopt;
}

std::optional<std::string> package_dev_command(const fs::path& folder) {
    auto package = read_package_json(folder);
    if (!package || !package->is_object()) return std::nullopt;
    auto scripts = package->find("scripts");
    if (scripts == package->end() || !scripts->is_object()) return std::nullopt;
    std::string script;
    if (scripts->contains("dev")) script = "dev";
    else if (scripts->contains("start")) script = "start";
    else return std::nullopt;
    return package_runner(folder).runner + " " + script;
}

PackageRunner package_runner(const fs::path& folder) {
    // Anything at the path counts, a dangling link too: it still says which tool made it.
    auto present = [&](std::string_view name) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(folder / name, ec));
    };
    if (present("pnpm-lock.yaml")) return {"pnpm", "pnpm install"};
    if (present("yarn.lock")) return {"yarn", "yarn install"};
    if (present("bun.lock") || present("bun.lockb")) return {"bun run", "bun install"};
    return {"npm run", "npm install"};
}

std::vector<ProcfileEntry> read_procfile(const fs::path& folder, std::string_view file_name) {
    std::vector<ProcfileEntry> entries;
    auto text = read_text(folder, file_name);
    if (!text) return entries;
    for (std::string_view line : split_lines(*text)) {
        line = trim_unicode_space(line);
        if (line.starts_with('#')) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim_unicode_space(line.substr(0, colon)));
        std::string command(trim_unicode_space(line.substr(colon + 1)));
        // A process name is a word of its own: "my web" or "web.1" is a typo, not a process.
        const bool word = !name.empty() && std::ranges::all_of(name, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (!word || command.empty()) continue;
        entries.push_back({std::move(name), std::move(command)});
    }
    return entries;
}

SiteKind detect_php_framework(const fs::path& folder, const std::optional<std::string>& command) {
    auto has = [&](std::string_view rel) { return exists_in(folder, rel); };
    if (command) return command_kind(node_framework(folder).value_or("Command"), *command);
    if (has("artisan")) return php_kind(has("please") ? "Statamic" : "Laravel", "public");
    if (has("wp-config.php") || has("wp-load.php")) return php_kind("WordPress", ".");
    if (has("web/wp/wp-load.php") || has("web/wp-config.php")) return php_kind("Bedrock", "web");
    if (has("craft") && has("web/index.php")) return php_kind("Craft", "web");
    if (has("web/core/lib/Drupal.php")) return php_kind("Drupal", "web");
    if (has("docroot/core/lib/Drupal.php")) return php_kind("Drupal", "docroot");
    if ((has("core/lib/Drupal.php") && has("index.php")) || (has("includes/bootstrap.inc") && has("misc/drupal.js")))
        return php_kind("Drupal", ".");
    if (has("bin/magento") && has("pub/index.php")) return php_kind("Magento", "pub");
    if (has("administrator/index.php") &&
        (has("libraries/src/Version.php") || has("libraries/cms/version/version.php")))
        return php_kind("Joomla", ".");
    if (has("bin/cake.php") && has("webroot/index.php")) return php_kind("CakePHP", "webroot");
    if (has("kirby/bootstrap.php")) return php_kind("Kirby", has("public/index.php") ? "public" : ".");
    if (has("bin/console") && has("public/index.php")) return php_kind("Symfony", "public");
    if (has("public/index.php")) return php_kind("PHP", "public");
    if (has("index.php")) return php_kind("PHP", ".");
    if (auto python = python_runner(folder)) return *python;
    if (has("go.mod")) return command_kind("Go", has(".air.toml") ? "air" : "go run .");
    if (auto rails = rails_runner(folder)) return *rails;
    if (auto deno = deno_runner(folder)) return command_kind("Deno", *deno);
    if (auto dev = package_dev_command(folder)) return command_kind(node_framework(folder).value_or("Node"), *dev);
    if (auto web = procfile_web_command(folder)) return command_kind("Procfile", supervisor::host_bind_flags(*web));
    for (const char* candidate : {"dist", "build", "_site", "out", "public"}) {
        if (has(std::string(candidate) + "/index.html"))
            return static_kind(node_framework(folder).value_or("Static"), candidate,
                               std::string_view(candidate) != "_site");
    }
    if (has("index.html")) return static_kind("Static", ".", false);
    return SiteKind{};
}

SiteKind detection_with_docroot(SiteKind kind, const fs::path& folder, const std::string& docroot) {
    switch (kind.variant) {
    case KindVariant::Php:
    case KindVariant::Static:
        kind.docroot = docroot;
        return kind;
    case KindVariant::Undetected:
        if (is_file_in(folder / docroot, "index.php")) return php_kind("PHP", docroot);
        return static_kind("Static", docroot, false);
    case KindVariant::Python:
    case KindVariant::Command:
    case KindVariant::Port:
        return kind;
    }
    return kind;
}

std::string framework_marker_files(const fs::path& folder) {
    auto has = [&](std::string_view rel) { return exists_in(folder, rel); };
    if (has("artisan")) return "Laravel";
    if (has("go.mod")) return "Go";
    if (has("config/application.rb")) return "Rails";
    if (has("Gemfile")) return "Rack";
    if (has("manage.py")) return "Django";
    if (has("pyproject.toml") || has("requirements.txt")) return "Python";
    if (has("deno.json") || has("deno.jsonc")) return "Deno";
    if (has("bun.lock") || has("bun.lockb")) return "Bun";
    if (has("adonisrc.ts") || has(".adonisrc.json")) return "Adonis";
    if (has("nest-cli.json")) return "Nest";
    std::string package;
    if (auto bytes = config::read_file_bounded(folder / "package.json", probe_read_limit)) package = std::move(*bytes);
    if (package.find("\"next\"") != std::string::npos) return "Next";
    if (package.find("\"nuxt\"") != std::string::npos) return "Nuxt";
    if (has("composer.json") && !has("package.json")) return "PHP";
    return "Node";
}

} // namespace wyvel::sites
