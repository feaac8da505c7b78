#include "app/setup_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace wyvel::app {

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

std::optional<SetupRequest> parse_setup_arguments(const std::vector<std::string>& args, bool root_allowed,
                                                  std::string& error) {
    SetupRequest request;
    if (args.empty() || (args[0] != "setup" && args[0] != "remove")) {
        error = "Usage: quenlo-setup-helper setup --tld TLD --dns-port PORT --ca FILE | remove";
        return std::nullopt;
    }
    request.action = args[0] == "setup" ? SetupRequest::Action::setup : SetupRequest::Action::remove;
    bool have_tld = false, have_port = false, have_ca = false;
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
            if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
                error = fmt::format("\"{}\" isn't a port number.", value);
                return std::nullopt;
            }
            request.dns_port = static_cast<std::uint16_t>(port);
            have_port = true;
        } else if (key == "--ca" && request.action == SetupRequest::Action::setup && !have_ca) {
            std::filesystem::path ca(value);
            // Only the daemon's own certificate file, named as the daemon names it.
            if (!ca.is_absolute() || ca.lexically_normal() != ca || ca.filename() != "wyvel-ca.pem" ||
                ca.parent_path().filename() != "ca") {
                error = "The certificate must be the daemon's ca/wyvel-ca.pem, given by its full path.";
                return std::nullopt;
            }
            request.ca = ca;
            have_ca = true;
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

std::vector<std::string> setup_arguments(const SetupRequest& request) {
    std::vector<std::string> args;
    if (request.action == SetupRequest::Action::setup) {
        args = {"setup", "--tld", request.tld, "--dns-port", std::to_string(request.dns_port), "--ca", request.ca.string()};
    } else {
        args = {"remove"};
    }
    if (request.root != "/") {
        args.push_back("--root");
        args.push_back(request.root.string());
    }
    return args;
}

} // namespace wyvel::app
