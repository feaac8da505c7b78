#pragma once
// Who may use the model endpoint: a loopback Host with the endpoint's port, no browser, and the
// endpoint key as a bearer token. The error answer every route of the endpoint shares.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::models {

using HeaderView = std::vector<std::pair<std::string, std::string>>;

struct Allowed {};
struct Forbidden {
    std::string message;
};
struct BadKey {};
using Access = std::variant<Allowed, Forbidden, BadKey>;

inline constexpr std::string_view bad_key_text =
    "Send Quenlo's key as Authorization: Bearer dk-local-…. Copy it from Quenlo's Settings › Models › More.";
inline constexpr std::string_view not_found_text =
    "Quenlo answers /v1/models, /v1/chat/completions and /v1/completions.";

Access endpoint_request_allowed(const HeaderView& headers, std::uint16_t port, std::string_view key);
nlohmann::json endpoint_error(std::string_view message, std::string_view type);
// A model error a client may see as it is, or the general sentence (and a warning) for any other.
std::string endpoint_model_error_text(const std::string& text);

} // namespace wyvel::models
