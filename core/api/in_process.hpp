#pragma once
// Calls a route through the router held in memory, as the chat's agent tools do: no socket.

#include "core/api/router.hpp"
#include "core/client/exchange.hpp"

#include <optional>
#include <string>

namespace wyvel::api {

asio::awaitable<client::ClientResult<nlohmann::json>> send_in_process_request(const Router& router, http::verb method,
                                                                              std::string path,
                                                                              std::optional<nlohmann::json> body);
asio::awaitable<client::ClientResult<nlohmann::json>> call_api_in_process(const Router& router, std::string path);
asio::awaitable<client::ClientResult<nlohmann::json>> call_api_in_process_b(const Router& router, std::string path,
                                                                            nlohmann::json body);

} // namespace wyvel::api
