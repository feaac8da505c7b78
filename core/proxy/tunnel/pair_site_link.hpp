#pragma once
// A browser's way from a call's one-time link to the site the call shares: the link is traded for
// a cookie, and the cookie then opens that site on the call's host until its guest leaves.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::proxy {

inline constexpr std::string_view pair_site_prefix = "/.wyvel/pair-site/";
inline constexpr std::string_view pair_cookie = "wyvel_pair";

struct PairAnswer {
    AnswerHead head;
    std::string body;
};
struct PairSite {
    std::string name;
};
struct PairPage {};
using PairRoute = std::variant<PairAnswer, PairSite, PairPage>;

PairRoute pair_site_link(const ProxyState& state, const ProxyRequest& request);

} // namespace wyvel::proxy
