/*
 * Brings up a host and a guest daemon on one machine and takes them through a whole call by their
 * HTTP API. start_pair_daemons must come first: it fills the PairDaemons with certificates,
 * fixtures, settings, a port and the two running daemons, which the other functions then read.
 * pair_up goes from the started call through invite, join and knock to admission, polling each
 * daemon's state between steps because those changes arrive after the request that caused them.
 * Setup and pairing failures come back as text for the test to show, and an empty string means
 * success.
 */
#include "tests/support/pair_daemons.hpp"

#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"

#include <fstream>

namespace wyvel::e2e {

using nlohmann::json;
using testing::write_file;

std::string start_pair_daemons(PairDaemons& d, const fs::path& source_dir,
                               std::map<std::string, std::optional<std::string>> host_env,
                               std::map<std::string, std::optional<std::string>> guest_env) {
    const auto dir = d.work.path();
    // Gives an empty string when openssl exits with 0 and its error output otherwise, so the loop
    // below stops at the first failed step.
    const auto openssl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/openssl");
        auto run = run_child(ChildOptions{args, {}}, std::chrono::seconds(60));
        return run.status == 0 ? std::string() : "openssl: " + run.err;
    };
    write_file(dir / "san.ext", "subjectAltName=DNS:*.pair.test\n");
    // The order matters: the third command signs site.csr with ca.key and ca.pem, which the first
    // two write. The wildcard name goes in through san.ext because TLS clients match the host
    // against subjectAltName; it covers one label, as in c0ffee42.pair.test.
    for (auto args : std::vector<std::vector<std::string>>{
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Pair Test CA", "-keyout",
              (dir / "ca.key").string(), "-out", (dir / "ca.pem").string()},
             {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=*.pair.test", "-keyout", (dir / "site.key").string(),
              "-out", (dir / "site.csr").string()},
             {"x509", "-req", "-in", (dir / "site.csr").string(), "-CA", (dir / "ca.pem").string(), "-CAkey",
              (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", (dir / "san.ext").string(), "-out",
              (dir / "site.pem").string()}})
        if (auto failed = openssl(args); !failed.empty()) return failed;
    // Chosen before anything listens on it, since the tunnel's .tls file and the guest's
    // pairConnect must name the same port.
    d.tls_port = free_loopback_port();

    const auto fixtures = source_dir / "e2e" / "pair_fixtures";
    fs::create_directories(d.host_home.path() / "bin");
    // The side files are named after the program's path: cloudflared.tls here,
    // cloudflared-metrics.hostname and, once it runs, cloudflared-metrics.calls, which
    // tunnel_host_header reads.
    const auto tunnel = d.host_home.path() / "bin" / "cloudflared";
    fs::copy_file(fixtures / "tunnel.py", tunnel);
    fs::copy_file(source_dir / "support" / "cloudflared_stand_in.py", tunnel.string() + "-metrics");
    for (const auto& program : {tunnel, fs::path(tunnel.string() + "-metrics")}) fs::permissions(program, fs::perms(0755));
    write_file(tunnel.string() + "-metrics.hostname", d.hostname);
    write_file(tunnel.string() + ".tls",
               json{{"cert", (dir / "site.pem").string()}, {"key", (dir / "site.key").string()}, {"port", d.tls_port}}.dump());
    // A second free port that nothing here listens on, so the host's lookups through this resolver
    // get no answer.
    const auto dead_resolver = "127.0.0.1:" + std::to_string(free_loopback_port());
    write_file(dir / "host.json", json{{"tunnelResolver", dead_resolver}, {"tunnelDomain", "pair.test"}}.dump());
    write_file(dir / "guest.json", json{{"tunnelDomain", "pair.test"},
                                        {"extraCa", (dir / "ca.pem").string()},
                                        {"pairConnect", "127.0.0.1:" + std::to_string(d.tls_port)}}
                                       .dump());
    // emplace leaves an existing key alone, so a caller's own WYVEL_PUBLISHERS or USER wins over
    // these values.
    host_env.emplace("WYVEL_PUBLISHERS", (dir / "host.json").string());
    host_env.emplace("USER", "hana");
    guest_env.emplace("WYVEL_PUBLISHERS", (dir / "guest.json").string());
    guest_env.emplace("USER", "gil");
    d.host.emplace(DaemonOptions{.home = d.host_home.path(), .env = std::move(host_env)});
    d.guest.emplace(DaemonOptions{.env = std::move(guest_env)});
    if (!d.host->healthy()) return "the host's daemon didn't start";
    if (!d.guest->healthy()) return "the guest's daemon didn't start";
    return {};
}

std::string tunnel_host_header(const PairDaemons& d) {
    std::ifstream in(d.host_home.path() / "bin" / "cloudflared-metrics.calls");
    std::string line;
    std::getline(in, line);
    auto args = json::parse(line, nullptr, false)["args"];
    // Stopping one short of the end keeps a flag without a value from reading past the list. With
    // ["--http-host-header", "a.test"], i = 0 matches and "a.test" is returned.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--http-host-header") return args[i + 1];
    return {};
}

// Parsing without exceptions turns a body that isn't JSON into a non-object, so it ends as null
// just like a state without a call.
json pair_of(const TestDaemon& d) {
    auto s = json::parse(d.call("GET", "/v1/state").body, nullptr, false);
    return s.is_object() && s.contains("pair") ? s["pair"] : json();
}

std::string pair_up(PairDaemons& d) {
    using namespace std::chrono_literals;
    if (d.host->call("POST", "/v1/pair/start").status != 200) return "the host couldn't start a call";
    if (!eventually([&] { return pair_of(*d.host).value("state", "") == "live"; }, 30s))
        return "the host's call never went live: " + pair_of(*d.host).dump();
    // Read only once the call is live; the guest's join request carries it unchanged.
    const std::string invite = pair_of(*d.host).value("invite", "");
    if (d.guest->call("POST", "/v1/pair/join", json{{"invite", invite}}.dump()).status != 200) return "the guest couldn't join";
    if (!eventually([&] { return pair_of(*d.host).value("waiting", json::array()).size() == 1; }, 60s))
        return "the guest never knocked: " + pair_of(*d.guest).dump();
    const auto knock = pair_of(*d.host)["waiting"][0].value("id", 0);
    if (d.host->call("POST", "/v1/pair/knocks/" + std::to_string(knock) + "/admit").status != 200) return "the host couldn't let the guest in";
    // Success is judged by the guest's own state, not by the host's 200, which only says that the
    // admission was accepted.
    if (!eventually([&] { return pair_of(*d.guest).value("state", "") == "in"; }, 30s))
        return "the guest was never in: " + pair_of(*d.guest).dump();
    return {};
}

} // namespace wyvel::e2e
