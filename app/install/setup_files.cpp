/*
 * Builds the resolver snippets and user messages of set-up, works out from the folders below a
 * root which resolver the system runs, and turns the helper's command line into a SetupRequest and
 * back. The ResolverKind that system_resolver finds picks the branch in the message functions, so
 * a new kind has to be added to their switches too. The snippet builders insert the domain as it
 * comes, so valid_tld has to accept it first. loopback_resolution_failure asks the system's
 * resolver and blocks its caller meanwhile.
 */
#include "app/install/setup_files.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <fstream>
#include <map>

namespace wyvel::app {

// Tests for emptiness first, as front() and back() need at least one character. The length limit
// is that of a DNS label. "test" and "a-1" pass; "1a", "a-", "Test" and "a.b" don't. Spaces,
// slashes and line breaks are refused too, so an accepted name stays one word inside the snippets.
bool valid_tld(std::string_view tld) {
    if (tld.empty() || tld.size() > 63 || !(tld.front() >= 'a' && tld.front() <= 'z') || tld.back() == '-') return false;
    return std::all_of(tld.begin(), tld.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string invalid_tld_message(std::string_view tld) {
    return fmt::format("\"{}\" isn't a valid top-level domain. Use lowercase letters, digits and hyphens, starting "
                       "with a letter, then run setup again.",
                       tld);
}

std::string resolved_drop_in(std::string_view tld, std::uint16_t dns_port) {
    return fmt::format("# Quenlo\n"
                       "# Written by Quenlo: sends .{0} names to Quenlo's DNS server on 127.0.0.1.\n"
                       "# Undo with Quenlo > Settings > Remove.\n"
                       "[Resolve]\n"
                       "DNS=127.0.0.1:{1}\n"
                       "Domains=~{0}\n",
                       tld, dns_port);
}

std::string dnsmasq_drop_in(std::string_view tld, std::uint16_t dns_port) {
    return fmt::format("# Quenlo\n# Written by Quenlo: sends .{0} names to Quenlo's DNS server on 127.0.0.1.\n"
                       "server=/{0}/127.0.0.1#{1}\n",
                       tld, dns_port);
}

std::string networkmanager_drop_in(std::string_view tld) {
    return fmt::format("# Quenlo\n"
                       "# Written by Quenlo: NetworkManager runs its dnsmasq, which sends .{} names to Quenlo's DNS server.\n"
                       "# Undo with Quenlo > Settings > Remove.\n"
                       "[main]\n"
                       "dns=dnsmasq\n",
                       tld);
}

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads no more than the first 64 KiB. A file that can't be opened leaves gcount() at 0 and so
// gives an empty text, in which networkmanager_dns finds no setting.
std::string read_small(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(64 * 1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// As NetworkManager reads its settings: the main file, then the snippets of every conf.d folder by
// file name (a name in /etc hides the same name below it); a later value wins.
std::optional<std::string> networkmanager_dns_setting(const std::filesystem::path& root) {
    // The map does both jobs of the precedence rule: a later folder overwrites the path stored
    // under the same file name, and iteration runs in name order. With 10-a.conf in usr/lib and
    // etc and 20-b.conf in run, the etc copy of 10-a.conf is read first, then 20-b.conf.
    std::map<std::string, std::filesystem::path> snippets;
    for (const char* folder : {"usr/lib/NetworkManager/conf.d", "run/NetworkManager/conf.d", "etc/NetworkManager/conf.d"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(root / folder, ec))
            if (entry.path().extension() == ".conf") snippets[entry.path().filename().string()] = entry.path();
    }
    auto dns = networkmanager_dns(read_small(root / "etc/NetworkManager/NetworkManager.conf"));
    for (const auto& [name, path] : snippets)
        if (auto value = networkmanager_dns(read_small(path))) dns = std::move(value);
    return dns;
}

} // namespace

std::optional<std::string> networkmanager_dns(std::string_view text) {
    std::optional<std::string> dns;
    bool in_main = false;
    while (!text.empty()) {
        // The last line may lack a newline: find then gives npos, which the first min turns into
        // the text's length, and the second min keeps remove_prefix within the text, so the loop
        // ends.
        const auto end = std::min(text.find('\n'), text.size());
        const auto line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            in_main = line == "[main]";
            continue;
        }
        const auto eq = line.find('=');
        if (in_main && eq != std::string_view::npos && trimmed(line.substr(0, eq)) == "dns")
            dns = std::string(trimmed(line.substr(eq + 1)));
    }
    return dns;
}

// The order of the tests is the priority: systemd-resolved wins even where NetworkManager runs
// too, and NetworkManager's settings are read only when its run folder exists. Errors land in ec
// and count as a folder that isn't there.
ResolverKind system_resolver(const std::filesystem::path& root) {
    std::error_code ec;
    // Each makes its folder under /run when it starts.
    if (std::filesystem::is_directory(root / "run/systemd/resolve", ec)) return ResolverKind::resolved;
    if (!std::filesystem::is_directory(root / "run/NetworkManager", ec)) return ResolverKind::none;
    const auto dns = networkmanager_dns_setting(root);
    // An empty optional compares unequal to the text, so a missing setting goes on, past the next
    // test as well, and ends up treated like "default".
    if (dns == "dnsmasq") return ResolverKind::dnsmasq;
    // Any other choice (none, systemd-resolved, unbound) is the user's, and stays.
    if (dns && *dns != "default") return ResolverKind::none;
    // The program path has to stay relative, as joining an absolute one would drop root. The
    // regular-file test is needed beside access(), which also grants X_OK on a folder that can be
    // entered.
    const auto dnsmasq = root / dnsmasq_program_file;
    return std::filesystem::is_regular_file(dnsmasq, ec) && ::access(dnsmasq.c_str(), X_OK) == 0
               ? ResolverKind::networkmanager
               : ResolverKind::networkmanager_without_dnsmasq;
}

std::string no_resolver_text(std::string_view tld, std::uint16_t dns_port) {
    return fmt::format("This system runs neither systemd-resolved nor NetworkManager with dnsmasq, so nothing sends "
                       ".{0} names to Quenlo and they won't resolve. Install systemd-resolved (`sudo apt-get install "
                       "systemd-resolved`) or set dns=dnsmasq in NetworkManager's [main] settings, then run setup again; "
                       "or have your own DNS resolver send .{0} to 127.0.0.1 port {1}.",
                       tld, dns_port);
}

bool resolver_needs_dns_port(ResolverKind kind, std::uint16_t dns_port) {
    return (kind == ResolverKind::dnsmasq || kind == ResolverKind::networkmanager) && dns_port == 53;
}

std::optional<std::string> no_rule_text(ResolverKind kind, std::string_view tld, std::uint16_t dns_port) {
    switch (kind) {
    case ResolverKind::resolved: return std::nullopt;
    case ResolverKind::dnsmasq:
    case ResolverKind::networkmanager:
        if (!resolver_needs_dns_port(kind, dns_port)) return std::nullopt;
        return fmt::format("NetworkManager's dnsmasq listens on 127.0.0.1 port 53, which Quenlo's DNS server uses, so "
                           "it can't send .{0} names to Quenlo. Give Quenlo's DNS server a free port above 1023 (for "
                           "instance `dns = 1053` under [ports] in config.toml), restart Quenlo and run setup again; or "
                           "install systemd-resolved (`sudo apt-get install systemd-resolved`) and run setup again.",
                           tld);
    case ResolverKind::networkmanager_without_dnsmasq:
        return fmt::format("NetworkManager runs here, but without dnsmasq it can't send .{0} names to Quenlo, so they "
                           "won't resolve. Install dnsmasq-base (`sudo apt-get install dnsmasq-base`) or "
                           "systemd-resolved (`sudo apt-get install systemd-resolved`), then run setup again; or have "
                           "your own DNS resolver send .{0} to 127.0.0.1 port {1}.",
                           tld, dns_port);
    case ResolverKind::none: return no_resolver_text(tld, dns_port);
    }
    return no_resolver_text(tld, dns_port);
}

namespace {

// One lookup, given up after `limit`.
std::optional<std::string> lookup_failure(const std::string& name, std::chrono::milliseconds limit) {
    // A request the resolver can't let go of stays allocated: it still writes into it.
    auto* request = new gaicb{};
    auto* hints = new addrinfo{};
    hints->ai_socktype = SOCK_STREAM;
    // ar_name is a bare pointer, so the name needs a copy that lives as long as the request; the
    // caller's string may be gone while a timed-out lookup still runs.
    auto* held_name = new std::string(name);
    request->ar_name = held_name->c_str();
    request->ar_request = hints;
    gaicb* list[] = {request};
    auto release = [&] {
        delete request;
        delete hints;
        delete held_name;
    };
    // GAI_NOWAIT just queues the lookup, and with no notification asked for, its end is found by
    // polling gai_error. An error here means that nothing was queued, so the memory can go at
    // once.
    if (int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
        release();
        return std::string(::gai_strerror(rc));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::gai_error(request) == EAI_INPROGRESS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int rc = ::gai_error(request);
    if (rc == EAI_INPROGRESS) {
        // EAI_CANCELED says the request was dropped before it was taken up, so it can go on to
        // release(). With another answer a resolver thread may still hold it, so the function
        // returns without freeing it.
        if (::gai_cancel(request) != EAI_CANCELED) return std::string("no answer within the time limit");
        rc = EAI_AGAIN;
    }
    std::optional<std::string> failure;
    if (rc != 0) {
        failure = std::string(::gai_strerror(rc));
    } else {
        bool loopback = false;
        std::string first;
        for (auto* at = request->ar_result; at; at = at->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            if (at->ai_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
                ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            } else if (at->ai_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
                ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            }
            if (first.empty()) first = text;
            loopback = loopback || std::string_view(text) == "127.0.0.1" || std::string_view(text) == "::1";
        }
        if (!loopback) failure = fmt::format("it resolved to {}, not to this computer", first.empty() ? "nothing" : first);
        ::freeaddrinfo(request->ar_result);
    }
    release();
    return failure;
}

} // namespace

std::string probe_name(std::string_view tld) { return fmt::format("quenlo-setup-check.{}", tld); }

std::optional<std::string> loopback_resolution_failure(const std::string& name, std::chrono::milliseconds limit) {
    // A resolver that was just told of the rule may take a moment to act on it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Each try gets the full limit, so the whole call can take almost twice as long: with a
        // limit of 1 s, a try that fails at 0.7 s is followed by a pause to 0.95 s and a last try
        // that may run until 1.95 s. One lookup is made even with a limit of zero.
        auto failure = lookup_failure(name, limit);
        if (!failure || std::chrono::steady_clock::now() + std::chrono::milliseconds(250) >= deadline) return failure;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::string resolver_in_use_text(ResolverKind kind, std::string_view tld) {
    const std::string_view via = kind == ResolverKind::resolved ? "systemd-resolved" : "NetworkManager's dnsmasq";
    return fmt::format("Names under .{} reach Quenlo through {}.", tld, via);
}

std::string resolution_failure_text(ResolverKind kind, std::string_view tld, std::uint16_t dns_port,
                                    std::string_view name, std::string_view why) {
    switch (kind) {
    case ResolverKind::none:
    case ResolverKind::networkmanager_without_dnsmasq: return no_rule_text(kind, tld, dns_port).value_or(std::string(why));
    case ResolverKind::networkmanager:
        return fmt::format("NetworkManager now runs its dnsmasq with Quenlo's rule, but {} didn't resolve through the "
                           "system's resolver ({}). Check that /etc/resolv.conf is NetworkManager's (nameserver "
                           "127.0.0.1) and that Quenlo is running, then run setup again.",
                           name, why);
    case ResolverKind::resolved:
        return fmt::format("systemd-resolved has Quenlo's rule, but {} didn't resolve through the system's resolver "
                           "({}). Check that /etc/resolv.conf points to systemd-resolved (127.0.0.53) and that Quenlo "
                           "is running, then run setup again.",
                           name, why);
    case ResolverKind::dnsmasq:
        return fmt::format("NetworkManager's dnsmasq has Quenlo's rule, but {} didn't resolve through the system's "
                           "resolver ({}). Check that Quenlo is running and restart NetworkManager, then run setup again.",
                           name, why);
    }
    return std::string(why);
}

// Cuts the trailing blanks first, so that the last newline left is the one before the wanted line:
// "a\nb \n\n" becomes "a\nb" and gives "b". Blank or empty output gives the fallback.
std::string last_line(std::string_view output, std::string_view fallback) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto end = output.find_last_not_of(space);
    if (end == std::string_view::npos) return std::string(fallback);
    output = output.substr(0, end + 1);
    auto start = output.find_last_of('\n');
    auto line = start == std::string_view::npos ? output : output.substr(start + 1);
    // The search can't come up empty here, as the line still ends in the non-blank character found
    // above; substr would throw on npos.
    return std::string(line.substr(line.find_first_not_of(space)));
}

// The first entry is listed whether or not it exists, which lets trust_in_browsers create it,
// whereas a Firefox folder counts only once it holds a cert9.db. Without a Firefox folder the loop
// is skipped.
std::vector<std::filesystem::path> nss_databases(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> out{home / ".pki" / "nssdb"};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".mozilla" / "firefox", ec))
        if (std::filesystem::exists(entry.path() / "cert9.db", ec)) out.push_back(entry.path());
    return out;
}

std::optional<SetupSteps> parse_setup_steps(std::string_view text) {
    SetupSteps steps{false, false, false};
    while (true) {
        const auto comma = text.find(',');
        const auto name = text.substr(0, comma);
        bool* step = name == "dns-rule" ? &steps.dns_rule : name == "ca" ? &steps.ca : name == "ports" ? &steps.ports : nullptr;
        // An unknown name and one already set both end the parse. An empty name is unknown too, so
        // "", "ca," and "ca,,ports" are refused.
        if (!step || *step) return std::nullopt;
        *step = true;
        if (comma == std::string_view::npos) return steps;
        text.remove_prefix(comma + 1);
    }
}

// Reads args[0] as the action, then pairs of key and value in whatever order they come. The have_
// flags are part of the branch conditions, so a repeated --tld, or a key that belongs to the other
// action, falls through to the last branch and is refused as unexpected. error is written only
// when the result is nullopt.
std::optional<SetupRequest> parse_setup_arguments(const std::vector<std::string>& args, bool root_allowed,
                                                  std::string& error) {
    SetupRequest request;
    if (args.empty() || (args[0] != "setup" && args[0] != "remove")) {
        error = "Usage: quenlo-setup-helper setup --tld TLD --dns-port PORT --ca FILE | remove";
        return std::nullopt;
    }
    request.action = args[0] == "setup" ? SetupRequest::Action::setup : SetupRequest::Action::remove;
    bool have_tld = false, have_port = false, have_ca = false, have_steps = false;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            error = fmt::format("{} needs a value.", args[i]);
            return std::nullopt;
        }
        const std::string& key = args[i];
        const std::string& value = args[i + 1];
        if (key == "--tld" && request.action == SetupRequest::Action::setup && !have_tld) {
            if (!valid_tld(value)) {
                error = invalid_tld_message(value);
                return std::nullopt;
            }
            request.tld = value;
            have_tld = true;
        } else if (key == "--dns-port" && request.action == SetupRequest::Action::setup && !have_port) {
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // Comparing end with the end of the text refuses trailing characters, as in "53x". The
            // range is tested on the wider type before the cast, which would otherwise turn 65589
            // into 53.
            if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
                error = fmt::format("\"{}\" isn't a port number.", value);
                return std::nullopt;
            }
            request.dns_port = static_cast<std::uint16_t>(port);
            have_port = true;
        } else if (key == "--ca" && request.action == SetupRequest::Action::setup && !have_ca) {
            // Comparing with the normalized form refuses a path with `..` in it:
            // /data/ca/../ca/wyvel-ca.pem ends in the right names but normalizes to a different
            // path. The test looks at the path's text alone.
            std::filesystem::path ca(value);
            // Only the daemon's own certificate file, named as the daemon names it.
            if (!ca.is_absolute() || ca.lexically_normal() != ca || ca.filename() != "wyvel-ca.pem" ||
                ca.parent_path().filename() != "ca") {
                error = "The certificate must be the daemon's ca/wyvel-ca.pem, given by its full path.";
                return std::nullopt;
            }
            request.ca = ca;
            have_ca = true;
        } else if (key == "--steps" && request.action == SetupRequest::Action::remove && !have_steps) {
            auto steps = parse_setup_steps(value);
            if (!steps) {
                error = fmt::format("\"{}\" isn't a list of set-up steps. Name dns-rule, ca or ports, separated by commas.", value);
                return std::nullopt;
            }
            request.steps = *steps;
            have_steps = true;
        } else if (key == "--root" && root_allowed) {
            std::filesystem::path root(value);
            if (!root.is_absolute()) {
                error = "The root must be a full path.";
                return std::nullopt;
            }
            request.root = root;
        } else {
            error = fmt::format("Unexpected argument {}.", key);
            return std::nullopt;
        }
    }
    if (request.action == SetupRequest::Action::setup && !(have_tld && have_port && have_ca)) {
        error = "Set-up needs --tld, --dns-port and --ca.";
        return std::nullopt;
    }
    return request;
}

// Must stay in step with parse_setup_arguments, which reads this list on the other side. Each
// value is its own entry, so spaces in the certificate's path need no quoting.
std::vector<std::string> setup_arguments(const SetupRequest& request) {
    std::vector<std::string> args;
    if (request.action == SetupRequest::Action::setup) {
        args = {"setup", "--tld", request.tld, "--dns-port", std::to_string(request.dns_port), "--ca", request.ca.string()};
    } else {
        args = {"remove"};
        // All steps on is what the parser assumes by default, so the option is left out then. With
        // ca and ports on, the list reads "ca,ports"; at least one step has to be on, as the
        // parser refuses an empty list.
        if (request.steps != SetupSteps{}) {
            std::string names;
            for (auto [on, name] : {std::pair{request.steps.dns_rule, "dns-rule"}, {request.steps.ca, "ca"}, {request.steps.ports, "ports"}})
                if (on) names += (names.empty() ? "" : ",") + std::string(name);
            args.push_back("--steps");
            args.push_back(names);
        }
    }
    // Left out for "/", as a helper that doesn't allow --root would refuse the whole command.
    if (request.root != "/") {
        args.push_back("--root");
        args.push_back(request.root.string());
    }
    return args;
}

} // namespace wyvel::app
