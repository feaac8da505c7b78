#include "core/calls/site_routes.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/trust_state.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/calls/calls_state.hpp"
#include "core/codec/json_codec.hpp"
#include "core/sites/folders/link_folder.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace wyvel::calls {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;
using sites::Route;

__extension__ typedef unsigned __int128 u128;

constexpr std::size_t walk_budget = 5000;
constexpr std::size_t json_attempts = 50;

struct FrameworkRow {
    std::string_view name, console, first, second;
    std::array<std::string_view, 2> files, folders;
};
constexpr FrameworkRow laravel_row{"Laravel", "artisan", "route:list", "--json",
                                   {"composer.lock", "bootstrap/cache/routes-v7.php"}, {"routes", "app/Http/Controllers"}};
constexpr FrameworkRow symfony_row{"Symfony", "bin/console", "debug:router", "--format=json",
                                   {"config/routes.yaml", "composer.lock"}, {"config/routes", "src/Controller"}};

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) + 1 - first);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

template <class T>
void feed_number(Sha256Stream& digest, T value, std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes && i < sizeof(T); ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    digest.update(out);
}

// The path, a zero byte, then "absent" or the size, modification time and folder flag.
void hash_with_absent_marker(Sha256Stream& digest, const fs::path& site_folder, const fs::path& path) {
    std::error_code ec;
    auto relative = path.lexically_relative(site_folder);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    digest.update(utf8_lossy((inside ? relative : path).generic_string()));
    digest.update(std::string_view("\0", 1));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        digest.update("absent");
        return;
    }
    feed_number(digest, static_cast<std::uint64_t>(info.st_size), 8);
    const u128 ns = info.st_mtim.tv_sec < 0 ? u128{0}
                                            : static_cast<u128>(info.st_mtim.tv_sec) * 1'000'000'000u +
                                                  static_cast<u128>(info.st_mtim.tv_nsec);
    feed_number(digest, ns, 16);
    digest.update(S_ISDIR(info.st_mode) ? std::string_view("\1", 1) : std::string_view("\0", 1));
}

// The digest's first 8 bytes, big-endian.
template <class Digest>
std::uint64_t digest_head(const Digest& sum) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | sum[i];
    return out;
}

// What the frameworks print for one route; the members not named here are skipped.
struct LaravelRoute {
    std::string uri;
    std::string method;
    std::optional<std::string> name;
    std::optional<std::string> domain;
    std::optional<std::string> action;
    nlohmann::json middleware;
};
BOOST_DESCRIBE_STRUCT(LaravelRoute, (), (uri, method, name, domain, action, middleware))

struct SymfonyRoute {
    std::string path;
    std::optional<std::string> host;
    std::optional<std::string> method;
    nlohmann::json defaults;
};
BOOST_DESCRIBE_STRUCT(SymfonyRoute, (), (path, host, method, defaults))

std::optional<std::string> unless_blank(std::optional<std::string> text) {
    if (text && is_blank(*text)) return std::nullopt;
    return text;
}

} // namespace
} // namespace wyvel::calls

namespace wyvel::codec {
template <>
struct Options<calls::LaravelRoute> {
    static constexpr std::string_view name = "LaravelRoute";
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {{.member = "uri", .required = true}};
};
template <>
struct Options<calls::SymfonyRoute> {
    static constexpr std::string_view name = "SymfonyRoute";
    static constexpr bool object_only = true;
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
} // namespace wyvel::codec

namespace wyvel::calls {
namespace {

std::vector<std::string> split_methods(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '|' || text[i] == ',') {
            auto piece = trim(text.substr(start, i - start));
            if (!piece.empty()) out.push_back(upper(piece));
            start = i + 1;
        }
    }
    return out;
}

std::string route_uri(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return "/" + std::string(path);
}

void add_middleware(std::vector<std::string>& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == ',') {
            auto piece = trim(text.substr(start, i - start));
            if (!piece.empty()) out.emplace_back(piece);
            start = i + 1;
        }
    }
}

Route laravel_route(LaravelRoute record) {
    Route route;
    route.uri = route_uri(record.uri);
    route.methods = split_methods(record.method);
    route.name = unless_blank(std::move(record.name));
    route.action = unless_blank(std::move(record.action));
    route.domain = unless_blank(std::move(record.domain));
    if (record.middleware.is_string()) add_middleware(route.middleware, record.middleware.get_ref<const std::string&>());
    else if (record.middleware.is_array()) {
        for (const auto& item : record.middleware) {
            if (item.is_string()) add_middleware(route.middleware, item.get_ref<const std::string&>());
        }
    }
    return route;
}

Route symfony_route(const std::string& name, SymfonyRoute record) {
    Route route;
    route.uri = route_uri(record.path);
    if (!record.method || is_blank(*record.method) || iequals(trim(*record.method), "ANY")) route.methods = {"GET"};
    else route.methods = split_methods(*record.method);
    if (!is_blank(name)) route.name = name;
    if (record.defaults.is_object()) {
        if (auto controller = record.defaults.find("_controller");
            controller != record.defaults.end() && controller->is_string()) {
            route.action = controller->get<std::string>();
        }
    }
    if (record.host && !is_blank(*record.host) && !iequals(trim(*record.host), "ANY")) route.domain = record.host;
    return route;
}

std::string first_line_detail(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        auto line = trim(output.substr(start, end - start));
        if (!line.empty()) {
            if (first_scalars(line, 161).size() > first_scalars(line, 160).size()) return first_scalars(line, 159) + "…";
            return std::string(line);
        }
        start = end + 1;
    }
    return "it printed nothing";
}

// "{name}" for each route parameter ({user}, {user?}, {id<\d+>}, {path:.*}); others unchanged.
std::string replace_route_params(std::string_view uri) {
    auto name_char = [](char c, bool first) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (!first && c >= '0' && c <= '9');
    };
    std::string out;
    std::size_t i = 0;
    while (i < uri.size()) {
        if (uri[i] == '{' && i + 1 < uri.size() && name_char(uri[i + 1], true)) {
            std::size_t end = i + 2;
            while (end < uri.size() && name_char(uri[end], false)) ++end;
            const auto name = uri.substr(i + 1, end - i - 1);
            std::size_t close = std::string_view::npos;
            if (end < uri.size() && uri[end] == '<') {
                if (auto angle = uri.find('>', end); angle != std::string_view::npos) close = uri.find('}', angle + 1);
            }
            if (close == std::string_view::npos) close = uri.find('}', end);
            if (close != std::string_view::npos) {
                out += "{{" + std::string(name) + "}}";
                i = close + 1;
                continue;
            }
        }
        out += uri[i++];
    }
    return out;
}

std::string first_upper(const std::string& text) {
    if (text.empty()) return text;
    std::size_t pos = 0;
    const char32_t first = next_scalar(text, pos);
    icu::UnicodeString head(static_cast<UChar32>(first));
    head.toUpper();
    std::string out;
    head.toUTF8String(out);
    return out + text.substr(pos);
}

api::calls::Auth middleware_auth(const std::vector<std::string>& middleware, bool api_route) {
    auto any = [&](auto test) {
        return std::any_of(middleware.begin(), middleware.end(), [&](const std::string& m) { return test(trim(m)); });
    };
    if (any([](std::string_view m) { return m == "auth:sanctum" || m.ends_with("\\Authenticate:sanctum"); })) {
        return api::calls::SanctumAuth{"{{email}}", "{{password}}", std::nullopt};
    }
    if (any([](std::string_view m) { return m == "auth:api" || m.ends_with("\\Authenticate:api"); }) ||
        (api_route && any([](std::string_view m) { return m == "auth" || m.ends_with("\\Authenticate"); }))) {
        return api::calls::BearerAuth{"{{token}}"};
    }
    return api::calls::InheritAuth{};
}

struct Grouping {
    std::optional<std::string> key;
    std::string title;
};

Grouping route_group(std::string_view uri, bool api_route) {
    while (uri.starts_with('/')) uri.remove_prefix(1);
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const auto slash = uri.find('/', start);
        segments.push_back(uri.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::optional<std::string_view> candidate = segments[0];
    std::string prefix;
    if (api_route && segments[0] == "api") {
        prefix = "api/";
        candidate = segments.size() > 1 ? std::optional(segments[1]) : std::nullopt;
        if (candidate && sites::is_version_segment(*candidate)) {
            candidate = segments.size() > 2 ? std::optional(segments[2]) : std::nullopt;
        }
    }
    if (!candidate || candidate->empty() || candidate->find('{') != std::string_view::npos) return {};
    std::string title(*candidate);
    std::replace(title.begin(), title.end(), '-', ' ');
    std::replace(title.begin(), title.end(), '_', ' ');
    return {prefix + std::string(*candidate), first_upper(std::string(trim(title)))};
}

} // namespace

RouteCalls routes_to_calls(const std::vector<Route>& routes) {
    struct Made {
        RouteCall call;
        Grouping group;
    };
    std::vector<Made> made;
    for (const auto& route : routes) {
        std::string_view bare = route.uri;
        while (bare.starts_with('/')) bare.remove_prefix(1);
        const bool api_route = bare == "api" || bare.starts_with("api/");
        const auto auth = middleware_auth(route.middleware, api_route);
        const auto group = route_group(route.uri, api_route);
        for (const auto& method : route.methods) {
            api::calls::CallRequest request;
            request.method = upper(trim(method));
            request.url = "{{site.url}}" + replace_route_params(route.uri);
            request.auth = auth;
            if (api_route) {
                request.headers.push_back({"Accept", "application/json", true});
                if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
                    request.body = api::calls::JsonBody{"{\n  \n}"};
                }
            }
            std::vector<std::string> docs;
            if (route.action && *route.action != "Closure") docs.push_back("Handled by " + *route.action + ".");
            if (route.domain) docs.push_back("Answers on " + *route.domain + ".");
            for (std::size_t i = 0; i < docs.size(); ++i) request.docs += (i ? "\n" : "") + docs[i];
            std::string name;
            if (!route.name) name = request.method + " " + route.uri;
            else if (route.methods.size() <= 1) name = *route.name;
            else name = *route.name + " (" + request.method + ")";
            if (first_scalars(name, 81) != first_scalars(name, 80)) name = first_scalars(name, 79) + "…";
            made.push_back({{std::move(name), group.key, std::move(request)}, group});
        }
    }
    std::map<std::string, std::size_t> uses;
    for (const auto& m : made) {
        if (m.call.folder) ++uses[*m.call.folder];
    }
    RouteCalls out;
    std::map<std::string, std::size_t> folder_at;
    for (auto& m : made) {
        if (m.call.folder && uses[*m.call.folder] < 2) m.call.folder.reset();
        if (m.call.folder && !folder_at.contains(*m.call.folder)) {
            folder_at[*m.call.folder] = out.folders.size();
            out.folders.push_back({*m.call.folder, m.group.title, api::calls::InheritAuth{}});
        }
    }
    std::vector<std::string> names_before;
    for (const auto& f : out.folders) names_before.push_back(f.name);
    for (std::size_t i = 0; i < out.folders.size(); ++i) {
        if (!out.folders[i].key.starts_with("api/")) continue;
        for (std::size_t j = 0; j < out.folders.size(); ++j) {
            if (j != i && names_before[j] == names_before[i] && out.folders[j].key != out.folders[i].key) {
                out.folders[i].name += " API";
                break;
            }
        }
    }
    for (auto& m : made) out.calls.push_back(std::move(m.call));
    for (auto& folder : out.folders) {
        std::vector<RouteCall*> members;
        for (auto& c : out.calls) {
            if (c.folder == folder.key) members.push_back(&c);
        }
        const auto shared = members.front()->request.auth;
        if (std::holds_alternative<api::calls::InheritAuth>(shared)) continue;
        if (!std::all_of(members.begin(), members.end(), [&](auto* c) { return c->request.auth == shared; })) continue;
        folder.auth = shared;
        for (auto* c : members) c->request.auth = api::calls::InheritAuth{};
    }
    return out;
}

RouteFramework route_framework_kind(std::string_view framework) {
    const auto name = ascii_lower(trim(framework));
    if (name == "laravel" || name == "statamic") return RouteFramework::laravel;
    if (name == "symfony") return RouteFramework::symfony;
    return RouteFramework::other;
}

std::optional<std::string> route_framework(const sites::Site& site) {
    const auto& framework = site.kind.framework;
    if ((framework == "Laravel" || framework == "Statamic") && regular_file(site.folder / "artisan")) return "Laravel";
    if (framework == "Symfony" && regular_file(site.folder / "bin" / "console")) return "Symfony";
    return std::nullopt;
}

std::uint64_t route_files_fingerprint(const fs::path& folder, std::string_view framework) {
    const auto kind = route_framework_kind(framework);
    const auto& row = kind == RouteFramework::symfony ? symfony_row : laravel_row;
    Sha256Stream digest;
    digest.update(ascii_lower(trim(framework)));
    // Routes of other frameworks come from no file, so nothing on disk may change them.
    if (kind == RouteFramework::other) return digest_head(digest.finish());
    for (auto file : row.files) hash_with_absent_marker(digest, folder, folder / file);
    std::size_t budget = walk_budget;
    for (auto top : row.folders) {
        hash_with_absent_marker(digest, folder, folder / top);
        std::vector<fs::path> stack{folder / top};
        while (!stack.empty() && budget > 0) {
            const auto current = std::move(stack.back());
            stack.pop_back();
            std::error_code ec;
            std::vector<fs::path> items;
            for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
            std::sort(items.begin(), items.end());
            std::vector<fs::path> folders;
            for (const auto& item : items) {
                if (budget == 0) break;
                hash_with_absent_marker(digest, folder, item);
                --budget;
                std::error_code kind_ec;
                if (fs::symlink_status(item, kind_ec).type() == fs::file_type::directory) folders.push_back(item);
            }
            stack.insert(stack.end(), folders.begin(), folders.end());
        }
    }
    return digest_head(digest.finish());
}

std::string command_failure_detail(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto line = trim(text.substr(start, end - start)); !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) return "it printed nothing";
    constexpr std::string_view notices[] = {"Deprecated:", "PHP Deprecated:", "Warning:", "PHP Warning:", "Notice:"};
    auto chosen = lines.front();
    for (auto line : lines) {
        if (std::none_of(std::begin(notices), std::end(notices), [&](auto n) { return line.starts_with(n); })) {
            chosen = line;
            break;
        }
    }
    std::string collapsed;
    bool space = false;
    for (char c : chosen) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        if (space && !collapsed.empty()) collapsed += ' ';
        space = false;
        collapsed += c;
    }
    auto out = first_scalars(collapsed, 300);
    while (out.ends_with('.')) out.pop_back();
    return out;
}

std::expected<std::vector<Route>, RouteOutputError> parse_route_output(std::string_view framework,
                                                                      std::string_view output) {
    const auto kind = route_framework_kind(framework);
    const char open = kind == RouteFramework::symfony ? '{' : '[';
    if (kind == RouteFramework::laravel && output.find('[') == std::string_view::npos &&
        output.find("doesn't have any routes") != std::string_view::npos) {
        return std::vector<Route>{};
    }
    std::optional<std::string> data_error;
    // A failed attempt counts only when the text was JSON of the wrong shape: a bracket inside a
    // notice is no route list.
    auto remember = [&](const codec::CodecError& error) {
        if (error.kind == codec::ErrorKind::data && !data_error) data_error = error.detail();
    };
    std::size_t at = output.find(open);
    for (std::size_t attempt = 0; at != std::string_view::npos && attempt < json_attempts;
         ++attempt, at = output.find(open, at + 1)) {
        const auto text = output.substr(at);
        std::vector<Route> routes;
        if (kind == RouteFramework::symfony) {
            // Read once as records for the errors, once for the order the routes came in.
            auto records = codec::decode_json_prefix<std::map<std::string, SymfonyRoute>>(text);
            if (!records) {
                remember(records.error());
                continue;
            }
            auto order = codec::decode_json_prefix<nlohmann::ordered_json>(text);
            if (!order || !order->is_object()) continue;
            for (const auto& [name, _] : order->items()) {
                if (auto found = records->find(name); found != records->end()) {
                    routes.push_back(symfony_route(name, std::move(found->second)));
                    records->erase(found);
                }
            }
        } else {
            auto records = codec::decode_json_prefix<std::vector<LaravelRoute>>(text);
            if (!records) {
                remember(records.error());
                continue;
            }
            for (auto& record : *records) routes.push_back(laravel_route(std::move(record)));
        }
        return routes;
    }
    return std::unexpected(RouteOutputError{kind, data_error.value_or(first_line_detail(output))});
}

std::vector<Route> filter_framework_routes(std::vector<Route> routes) {
    std::vector<Route> out;
    for (auto& route : routes) {
        std::erase_if(route.methods, [](const std::string& m) { return iequals(m, "HEAD"); });
        if (route.methods.empty()) continue;
        std::string_view key_view = route.uri;
        while (key_view.starts_with('/')) key_view.remove_prefix(1);
        const auto key = ascii_lower(key_view);
        const auto segment = key.substr(0, key.find('/'));
        if (key == "sanctum/csrf-cookie" || key == "storage/{path}" || key == "up") continue;
        if (segment == "pulse" || segment == "horizon" || segment == "livewire" || segment == "telescope") continue;
        constexpr std::string_view tools[] = {"_ignition/", "_debugbar/", "livewire-", "_wdt", "_profiler", "_error"};
        if (std::any_of(std::begin(tools), std::end(tools), [&](auto p) { return key.starts_with(p); })) continue;
        out.push_back(std::move(route));
    }
    return out;
}

asio::awaitable<EngineResult<sites::RouteList>> read_site_routes(std::shared_ptr<engine::Engine> engine,
                                                                std::string name, bool refresh, bool by_user) {
    auto site = sites::site_by_name(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    const auto framework = route_framework(*site);
    if (!framework) {
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "Quenlo reads routes from Laravel and Symfony sites. For {}, import an OpenAPI file instead.", site->domain)));
    }
    // Reading routes runs the project's own code.
    const bool trusted = site->project && site->project->merge.trust == project::TrustState::trusted;
    if (!by_user && !trusted) {
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "AI tools can read {}'s routes only once its folder is trusted, as that runs the project's code. Trust "
            "the folder in Quenlo first, then ask again.",
            site->domain)));
    }
    const auto& row = *framework == "Symfony" ? symfony_row : laravel_row;
    const std::string command = fmt::format("php {} {} {}", row.console, row.first, row.second);
    auto hashing = [folder = site->folder, framework = *framework] { return route_files_fingerprint(folder, framework); };
    auto hashed = co_await run_blocking(std::move(hashing));
    const std::uint64_t fingerprint = hashed ? *hashed : 0;
    RouteCache& cache = calls_state(*engine).routes;
    if (!refresh) {
        std::optional<std::vector<Route>> kept;
        {
            std::lock_guard lock(cache.lock);
            if (auto it = cache.by_site.find(name); it != cache.by_site.end() && it->second.fingerprint == fingerprint &&
                                                    std::chrono::steady_clock::now() - it->second.read_at < routes_kept) {
                kept = it->second.routes;
            }
        }
        if (kept) co_return sites::RouteList{*framework, command, std::move(*kept)};
    }
    auto running = [engine, site = *site, console = std::string(row.console),
                    args = std::vector<std::string>{std::string(row.first), std::string(row.second)}] {
        return runtimes::php::run_site_php_script(*engine, site, console, args, routes_command_limit);
    };
    auto ran = co_await run_blocking(std::move(running));
    if (!ran) co_return std::unexpected(EngineError::other(ran.error().message()));
    if (!*ran) {
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "{} failed: {}. Fix it in a terminal in the site's folder, then try again.", command,
            command_failure_detail(ran->error()))));
    }
    auto parsed = parse_route_output(*framework, (*ran)->out);
    if (!parsed) {
        if (parsed.error().framework == RouteFramework::symfony) {
            co_return std::unexpected(EngineError::invalid(fmt::format(
                "bin/console debug:router didn't print a route list ({}). Run `php bin/console debug:router` in the "
                "site's folder to see why, fix it, then try again.",
                parsed.error().detail)));
        }
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "php artisan route:list didn't print a route list ({}). Run `php artisan route:list` in the site's "
            "folder to see why, fix it, then try again.",
            parsed.error().detail)));
    }
    auto routes = filter_framework_routes(std::move(*parsed));
    {
        std::lock_guard lock(cache.lock);
        cache.by_site[name] = RouteCache::Entry{fingerprint, std::chrono::steady_clock::now(), routes};
    }
    co_return sites::RouteList{*framework, command, std::move(routes)};
}

} // namespace wyvel::calls
