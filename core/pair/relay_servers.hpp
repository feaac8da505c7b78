#pragma once
// Relay (TURN) servers for one call, minted from the user's relay key by one HTTPS request to the
// relay provider. The key's token goes only to the provider, never to a log or a record.

#include "core/base/runtime.hpp"
#include "core/config/secret_records.hpp"
#include "core/pair/links/signals.hpp"

#include <expected>
#include <string>
#include <vector>

namespace wyvel::pair {

// The provider's answer: the servers with a user name, each without its port-53 style addresses.
std::expected<std::vector<IceServer>, std::string> read_minted_servers(std::string_view body);

// The servers, or the sentence that says why there are none.
asio::awaitable<std::expected<std::vector<IceServer>, std::string>> mint_relay_servers(config::TurnKey key);

} // namespace wyvel::pair
