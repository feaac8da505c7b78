#pragma once
// The files the elevated set-up writes so that the system's resolver sends .tld names to the
// daemon's DNS server, and their removal. Everything lies below a root, so a test can point it at
// a folder of its own; the programs that reload NetworkManager are taken from below it too.

#include "app/install/setup_files.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

// A failed step: the sentence the app shows.
using Failure = std::optional<std::string>;

// How long NetworkManager or systemd-resolved gets to read its settings again.
inline constexpr std::chrono::milliseconds resolver_reload_limit{20'000};

// Replaces `path` with `bytes` (mode 0644) through a temporary file in the same folder; never
// follows a link left where the file goes.
Failure write_system_file(const std::filesystem::path& path, const std::string& bytes);

// Whether the file at `path` is one set-up wrote: its first line is the marker "# Quenlo".
bool written_by_setup(const std::filesystem::path& path);

// The files, relative to the root, that set-up writes for `kind`, in the order they are written.
std::vector<std::string_view> rule_files(ResolverKind kind);

// Writes the rule for `kind`; for a NetworkManager that runs its default DNS handling, also the
// snippet that turns its dnsmasq on.
Failure write_dns_rule(const std::filesystem::path& root, ResolverKind kind, std::string_view tld, std::uint16_t dns_port);

// Has the resolver of `kind` read its settings again. NetworkManager through `nmcli general
// reload` (it restarts its dnsmasq); systemd-resolved through systemctl, only on the real root
// under systemd. Given up and ended after `limit`.
Failure reload_resolver(const std::filesystem::path& root, ResolverKind kind,
                        std::chrono::milliseconds limit = resolver_reload_limit);

// Removes the rule files set-up wrote, whichever resolver they were for, and only those; then
// has each running resolver whose files went read its settings again.
Failure remove_dns_rule(const std::filesystem::path& root, std::chrono::milliseconds limit = resolver_reload_limit);

} // namespace wyvel::app
