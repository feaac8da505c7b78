/*
 * Carries out set-up and its removal from the app: the helper program makes the changes that need
 * root, certutil fills the user's browser databases, and the daemon is reached through client
 * requests. run_elevated_setup skips the helper when its checks already pass; otherwise it frees
 * port 53 where the resolver needs it and then runs the helper. Both paths go on to the browsers
 * and the daemon. run_elevated_uninstall starts with the browsers, runs the helper and then turns
 * to the daemon. Blocking work goes through run_blocking, so a result can carry two errors: one
 * from there and one from the work itself.
 */
#include "app/install/setup_run.hpp"

#include "app/install/ca_trust.hpp"
#include "app/keeping/daemon_keeper.hpp"
#include "app/event_bridge.hpp"
#include "app/install/setup_files.hpp"
#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/exchange.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/service_settings.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace wyvel::app {
namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

// Success means that the program ran to its end, not that it did its job, so callers have to look
// at code as well. argv needs at least one entry; a name without a slash is looked up in PATH.
// Blocks until the program has ended.
std::expected<ProgramOutput, std::string> run_captured(const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies that dup2 makes on 1 and 2
    // don't carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The write end is closed next, as read() below gets no end-of-file while this process still
    // holds it.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::unexpected(std::string(std::strerror(rc)));
    }
    ProgramOutput result;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past 1 MiB is dropped but still read, because a child facing a full pipe would
        // block and waitpid would not return.
        if (result.output.size() < (1u << 20)) result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal is reported the way shells do: SIGKILL, number 9, gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

// The variable wins only when its whole text is a number from 1 to 65535; "0" or "53x" falls back
// to the configuration, whose ports must be set.
std::uint16_t dns_port_for(const config::Config& config) {
    // As the daemon picks it.
    if (const char* env = std::getenv("WYVEL_DNS_PORT")) {
        unsigned port = 0;
        std::string_view text = env;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535)
            return static_cast<std::uint16_t>(port);
    }
    return config.ports->dns;
}

fs::path beside_app(std::string_view name) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

bool can_bind_low_ports(const fs::path& daemon) {
    return ::getxattr(daemon.c_str(), "security.capability", nullptr, 0) > 0;
}

// The helper runs as root: it must be the system's own copy, which the user can't change.
bool helper_is_root_owned(const fs::path& helper) {
    // 022 picks the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and
    // fails.
    struct stat st {};
    return ::stat(helper.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

enum class HelperEnd { done, canceled, failed };
// A helper that ends with no_resolver_status counts as failed here, so a caller has to compare
// code before taking failed to mean that set-up as a whole went wrong.
struct HelperRun {
    HelperEnd end = HelperEnd::done;
    int code = 0;
    std::string output;
};

// Through pkexec, or straight for a test's root prefix (root only, see setup_root).
std::expected<HelperRun, std::string> run_helper(SetupRequest request) {
    const fs::path helper = beside_app("quenlo-setup-helper");
    request.root = setup_root();
    std::vector<std::string> argv;
    if (request.root == "/") {
        if (!helper_is_root_owned(helper))
            return std::unexpected(std::string("Quenlo's set-up helper isn't installed as the system's own program. "
                                               "Install Quenlo from its package, then run setup again."));
        argv = {"pkexec", helper.string()};
    } else {
        argv = {helper.string()};
    }
    for (auto& a : setup_arguments(request)) argv.push_back(std::move(a));
    auto ran = run_captured(argv);
    if (!ran) return std::unexpected("Couldn't start " + argv[0] + ": " + ran.error() + ". Run setup again.");
    HelperRun result{HelperEnd::done, ran->code, ran->output};
    // pkexec: 126 when the user dismissed the prompt, 127 when not authorised.
    if (argv[0] == "pkexec" && (ran->code == 126 || ran->code == 127)) result.end = HelperEnd::canceled;
    else if (ran->code != 0) result.end = HelperEnd::failed;
    return result;
}

// Without HOME there is nothing to do, and that counts as success. The first failure ends the
// loop, and databases handled before it keep the certificate.
Outcome trust_in_browsers(const fs::path& ca) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    for (const auto& db : nss_databases(home)) {
        std::error_code ec;
        const std::string where = "sql:" + db.string();
        // Meant for ~/.pki/nssdb, as nss_databases lists a Firefox profile only when its cert9.db
        // exists. The empty password keeps certutil from asking for one. Only the exit code of the
        // add that follows is checked.
        if (!fs::exists(db / "cert9.db", ec)) {
            fs::create_directories(db, ec);
            auto made = run_captured({"certutil", "-N", "--empty-password", "-d", where});
            if (!made) return std::unexpected("Couldn't start certutil: " + made.error() + ". Run setup again.");
        }
        // "C,," trusts the certificate as an authority for TLS servers and leaves mail and code
        // signing, the other two fields, without trust.
        auto added = run_captured({"certutil", "-A", "-d", where, "-t", "C,,", "-n", std::string(ca_nickname), "-i", ca.string()});
        if (!added) return std::unexpected("Couldn't start certutil: " + added.error() + ". Run setup again.");
        if (added->code != 0)
            return std::unexpected("Your browsers didn't trust Quenlo's certificate: " + last_line(added->output, "certutil failed") +
                                   ". Run setup again; HTTPS on .test sites shows a warning until it's trusted.");
    }
    return {};
}

// Finds the certificate by the nickname trust_in_browsers gave it, so both have to use
// ca_nickname. Results are ignored, as a database may not hold it.
void distrust_in_browsers() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    for (const auto& db : nss_databases(home))
        (void)run_captured({"certutil", "-D", "-d", "sql:" + db.string(), "-n", std::string(ca_nickname)});
}

// Tries 100 times with 100 ms between, so it waits about 10 s plus the time the requests take. The
// endpoint is looked up anew on each turn, which lets a daemon that starts meanwhile be found.
asio::awaitable<std::optional<fs::path>> wait_for_daemon() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (auto endpoint = client::daemon_endpoint()) {
            if (co_await client::send_daemon_request(*endpoint, client::Method::get, "/v1/health", std::nullopt))
                co_return *endpoint;
        }
        co_await sleep_for(std::chrono::milliseconds(100));
    }
    co_return std::nullopt;
}

struct FreedPort {
    std::uint16_t port = 0;
    bool moved = false;
};

// The daemon moves its DNS server off port 53, unless the user chose that port.
asio::awaitable<std::expected<FreedPort, std::string>> free_dns_port_53() {
    auto endpoint = co_await wait_for_daemon();
    if (!endpoint)
        co_return std::unexpected(std::string("Setup needs Quenlo's background service to free port 53 for "
                                              "NetworkManager's dnsmasq, but it didn't answer. Check Quenlo's logs "
                                              "folder, then run setup again."));
    auto answer = co_await client::send_daemon_request(*endpoint, client::Method::post, "/v1/setup/dns-port",
                                                       nlohmann::json::object());
    if (!answer) co_return std::unexpected(answer.error().message);
    // An answer without a port becomes 0 and fails the range test. One that isn't an object fails
    // it too, which the last line relies on: value() throws on other JSON types.
    const auto port = answer->is_object() ? answer->value("port", 0) : 0;
    if (port <= 0 || port > 65535)
        co_return std::unexpected(std::string("Quenlo's background service gave no DNS port. Run setup again."));
    co_return FreedPort{static_cast<std::uint16_t>(port), answer->value("moved", false)};
}

} // namespace

// The returned text is a note about a moved DNS port, empty when there is nothing to tell. Names
// that don't resolve make the result an error even though the rest was set up.
asio::awaitable<std::expected<std::string, std::string>> run_elevated_setup() {
    auto data = client::data_dir();
    if (!data) co_return std::unexpected(data.error().text());
    auto loaded = config::load_config(*data);
    if (!loaded) co_return std::unexpected(loaded.error().text());
    const std::string tld = loaded->config.tld;
    const std::uint16_t configured_port = dns_port_for(loaded->config);
    const fs::path ca = *data / "ca" / "wyvel-ca.pem";
    const fs::path root = setup_root();
    // Success is a .tld name that resolves to this computer through the system's own resolver.
    const std::string probe = probe_name(tld);

    // These tests run in the app itself, so a system that passes them all isn't asked to
    // authenticate.
    auto check = [probe, ca, root] {
        return !loopback_resolution_failure(probe, std::chrono::seconds(1)) && is_ca_trusted(ca, root) &&
               can_bind_low_ports(beside_app("wyveld"));
    };
    auto in_place = co_await run_blocking(std::move(check));
    std::optional<std::string> unresolved;
    std::string moved;
    if (!in_place || !*in_place) {
        // Checked before the helper starts, so the user isn't asked to authenticate for a name its
        // argument check refuses.
        if (!valid_tld(tld)) co_return std::unexpected(invalid_tld_message(tld));
        auto read_resolver = [root] { return system_resolver(root); };
        auto resolver = co_await run_blocking(std::move(read_resolver));
        std::uint16_t port = configured_port;
        // The daemon's DNS server leaves port 53 to the resolver first, or that can't start.
        if (resolver && resolver_needs_dns_port(*resolver, port)) {
            auto freed = co_await free_dns_port_53();
            if (!freed) co_return std::unexpected(freed.error());
            port = freed->port;
            if (freed->moved)
                moved = fmt::format("Quenlo's DNS server now listens on port {}, as NetworkManager's dnsmasq needs "
                                    "port 53; Remove gives it port 53 again.",
                                    port);
        }
        SetupRequest request{SetupRequest::Action::setup, tld, port, ca, "/", {}};
        auto work = [request] { return run_helper(request); };
        auto ran = co_await run_blocking(std::move(work));
        if (!ran) co_return std::unexpected(ran.error().message());
        if (!*ran) co_return std::unexpected(ran->error());
        const HelperRun& run = **ran;
        if (run.end == HelperEnd::canceled)
            co_return std::unexpected(std::string("Setup was canceled. Run setup again and authenticate when the system "
                                                  "asks to let Quenlo make changes."));
        // no_resolver_status doesn't stop the run: the reason is kept in unresolved and told after
        // the browsers and the daemon are done.
        if (run.end == HelperEnd::failed && run.code != no_resolver_status)
            co_return std::unexpected(fmt::format("The system couldn't be set up for .{} ({}). Run setup again.", tld,
                                                  last_line(run.output, fmt::format("exit code {}", run.code))));
        // The helper looked the name up through the system's resolver once its work was done.
        if (run.code == no_resolver_status) unresolved = last_line(run.output, no_resolver_text(tld, port));
    }
    // Runs even when the helper was skipped, so a Firefox profile made since the last set-up gets
    // the certificate too.
    auto browsers = [ca] { return trust_in_browsers(ca); };
    auto trusted = co_await run_blocking(std::move(browsers));
    if (!trusted) co_return std::unexpected(trusted.error().message());
    if (!*trusted) co_return std::unexpected(trusted->error());

    auto endpoint = co_await wait_for_daemon();
    if (!endpoint)
        co_return std::unexpected(std::string("Setup finished but the background service didn't answer. Check Quenlo's logs folder."));
    co_await report_ca_trust(*endpoint, *data);
    // The rest is in place; the step that didn't work is the one said.
    if (unresolved)
        co_return std::unexpected(fmt::format("HTTPS and ports 80 and 443 are set up, but .{} names don't resolve. {}{}",
                                              tld, *unresolved, moved.empty() ? "" : " " + moved));
    co_return moved;
}

asio::awaitable<Outcome> run_elevated_uninstall(SetupSteps steps) {
    auto data = client::data_dir();
    if (!data) co_return std::unexpected(data.error().text());
    // Comes before the helper, so the browsers are dealt with even if the user then cancels the
    // prompt.
    if (steps.ca) {
        auto browsers = [] { distrust_in_browsers(); };
        (void)co_await run_blocking(std::move(browsers));
    }
    SetupRequest request{SetupRequest::Action::remove, {}, 0, {}, "/", steps};
    auto work = [request] { return run_helper(request); };
    auto ran = co_await run_blocking(std::move(work));
    if (!ran) co_return std::unexpected(ran.error().message());
    if (!*ran) co_return std::unexpected(ran->error());
    if ((*ran)->end == HelperEnd::canceled)
        co_return std::unexpected(std::string("Removal was canceled. Run it again and authenticate when the system asks "
                                              "to let Quenlo make changes."));
    if ((*ran)->end == HelperEnd::failed)
        co_return std::unexpected(fmt::format("The system couldn't remove Quenlo's set-up ({}). Run Remove again.",
                                              last_line((*ran)->output, fmt::format("exit code {}", (*ran)->code))));
    auto options = keeper_options();
    if (!options) co_return std::unexpected(options.error());
    auto kept = co_await ensure_daemon(*options);
    // Passes on a failure from ensure_daemon as well. While the rule stays, the DNS server has to
    // keep its port, since the resolver still forwards there.
    if (!kept || !steps.dns_rule) co_return kept;
    // Without the rule no resolver needs port 53 from Quenlo any more.
    auto endpoint = co_await wait_for_daemon();
    if (!endpoint)
        co_return std::unexpected(std::string("Quenlo's changes are removed, but its background service didn't answer "
                                              "to take its DNS server back to port 53. Run Remove again."));
    // Comes after the helper has removed the rule, as NetworkManager's dnsmasq may hold port 53
    // until then.
    auto restored = co_await client::send_daemon_request(*endpoint, client::Method::del, "/v1/setup/dns-port", std::nullopt);
    if (!restored)
        co_return std::unexpected("Quenlo's changes are removed, but its DNS server kept its port: " + restored.error().message);
    co_return Outcome{};
}

} // namespace wyvel::app
