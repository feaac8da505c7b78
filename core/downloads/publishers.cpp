/*
 * Decides which addresses and keys the downloads use: it fills one set of public values, lets a
 * test build replace parts of it from a JSON file, and hands out that same set for the rest of the
 * run. The first call of publishers() does this work on a copy of the public origins, so
 * release_origins() keeps answering with the public ones even under overrides. Later calls return
 * the stored object.
 */
#include "core/downloads/publishers.hpp"

#include "core/base/log.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace wyvel::downloads {

namespace {

// Quenlo's own signing key for the builds list.
constexpr std::string_view quenlo_builds_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzUyMDI4MENDNkIyODBDRQpSV1RPZ0xMR0RDZ2d4ZWZkQVBE"
    "UGk5M3JPNEhLamJrNllQQ3BQcUtYaU5Qa085Q000T29mci8xcwo=";

#ifdef WYVEL_TEST_OVERRIDES
// A test build reads overrides from a JSON file: {"origins": {"node": ...}, "buildsKey": ...,
// "extraCa": ..., "mongodbKeys": {"8.0": ..., "7.0": ...}}. Only members present replace the public values.
void apply_overrides(Publishers& out) {
    // An unset or empty variable keeps the public values without a warning.
    const char* file = std::getenv("WYVEL_PUBLISHERS");
    if (!file || !*file) return;
    std::ifstream in(file);
    // With exceptions turned off, a missing file or broken JSON gives a discarded value, which is
    // not an object, so both end in the warning below.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object()) {
        log::warn("downloads", "the publishers override file isn't a JSON object; using the public ones",
                  {{"path", file}});
        return;
    }
    auto text = [](const nlohmann::json& object, const char* name, auto& into) {
        // A member that is absent or not a string leaves the target as it was, while an empty
        // string does replace it.
        if (auto it = object.find(name); it != object.end() && it->is_string()) into = it->get<std::string>();
    };
    if (auto origins = doc.find("origins"); origins != doc.end() && origins->is_object()) {
        auto& o = out.origins;
        text(*origins, "node", o.node);
        text(*origins, "go", o.go);
        text(*origins, "github", o.github);
        text(*origins, "githubApi", o.github_api);
        text(*origins, "mariadb", o.mariadb);
        text(*origins, "redis", o.redis);
        text(*origins, "rawContent", o.raw_content);
        text(*origins, "mysql", o.mysql);
        text(*origins, "quenlo", o.quenlo);
        text(*origins, "php", o.php);
        text(*origins, "composer", o.composer);
        text(*origins, "phpSource", o.php_source);
        text(*origins, "xdebug", o.xdebug);
        text(*origins, "tunnelApi", o.tunnel_api);
        text(*origins, "tunnelTrace", o.tunnel_trace);
        text(*origins, "mongodb", o.mongodb);
        text(*origins, "mongodbFeed", o.mongodb_feed);
    }
    if (auto keys = doc.find("mongodbKeys"); keys != doc.end() && keys->is_object()) {
        text(*keys, "8.0", out.mongodb_8_0_key);
        text(*keys, "7.0", out.mongodb_7_0_key);
    }
    text(doc, "buildsKey", out.builds_key);
    text(doc, "tunnelResolver", out.tunnel_resolver);
    text(doc, "tunnelDomain", out.tunnel_domain);
    text(doc, "stunHost", out.stun_host);
    text(doc, "relayApi", out.relay_api);
    text(doc, "pairConnect", out.pair_connect);
    // Read into a local string first, so that an absent or empty extraCa leaves the path unset.
    std::string ca;
    text(doc, "extraCa", ca);
    if (!ca.empty()) out.extra_ca = ca;
}
#endif

} // namespace

const ReleaseOrigins& release_origins() {
    static const ReleaseOrigins origins{
        .node = "https://nodejs.org",
        .go = "https://go.dev",
        .github = "https://github.com",
        .github_api = "https://api.github.com",
        .mariadb = "https://archive.mariadb.org",
        .redis = "https://download.redis.io",
        .raw_content = "https://raw.githubusercontent.com",
        .mysql = "https://cdn.mysql.com",
        .quenlo = "https://download.quenlo.dev",
        .php = "",
        .composer = "https://getcomposer.org",
        .php_source = "https://www.php.net",
        .xdebug = "https://xdebug.org",
        .tunnel_api = "https://api.cloudflare.com/client/v4",
        .tunnel_trace = "https://www.cloudflare.com",
        .mongodb = "https://fastdl.mongodb.org",
        .mongodb_feed = "https://downloads.mongodb.org",
    };
    return origins;
}

const Publishers& publishers() {
    // Built once, even when several threads race for the first call; a later change of the
    // environment or the file has no effect.
    static const Publishers chosen = [] {
        // The values match the fields of Publishers by position, so a field added in the middle of
        // the struct needs its value at the same place here.
        Publishers out{release_origins(), std::string(quenlo_builds_key), {}, "1.1.1.1:53", {}, {}, {}, {}, {}, {}};
#ifdef WYVEL_TEST_OVERRIDES
        apply_overrides(out);
#endif
        return out;
    }();
    return chosen;
}

std::string builds_list_url() { return publishers().origins.quenlo + "/builds/manifest.json"; }

} // namespace wyvel::downloads
