#pragma once
// Calls a route through the router held in memory, as the chat's agent tools do: no socket. The
// route sees `stop` as its client going away, so long work stops at its own stop points.

#include "core/api/router.hpp"
#include "core/client/exchange.hpp"

#include <optional>
#include <string>

namespace wyvel::client {

asio::awaitable<ClientResult<nlohmann::json>> send_in_process_request(const api::Router& router, api::http::verb method,
                                                                              std::string path,
                                                                              std::optional<nlohmann::json> body,
                                                                              std::stop_token stop = {});
asio::awaitable<ClientResult<nlohmann::json>> call_api_in_process(const api::Router& router, std::string path,
                                                                          std::stop_token stop = {});
asio::awaitable<ClientResult<nlohmann::json>> call_api_in_process_b(const api::Router& router, std::string path,
                                                                            nlohmann::json body, std::stop_token stop = {});

} // namespace wyvel::client
