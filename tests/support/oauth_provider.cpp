#include "tests/support/oauth_provider.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/hash.hpp"
#include "core/base/text/url.hpp"

#include <map>

namespace wyvel::testing {
namespace {

std::map<std::string, std::string> pairs_of(std::string_view text) {
    std::map<std::string, std::string> out;
    for (auto& [name, value] : parse_form(text)) out[name] = value;
    return out;
}

std::string s256(const std::string& verifier) {
    const auto digest = sha256(verifier);
    std::string text = base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

} // namespace

OAuthProvider::OAuthProvider() {
    auto reply = ok_reply(R"({"access_token":"tok-browser-0001","token_type":"Bearer","expires_in":3600})");
    reply.headers = {{"Content-Type", "application/json"}};
    publisher_.route("POST", "/token", std::move(reply));
}

std::string OAuthProvider::authorize(const std::string& address) {
    auto url = parse_url(address);
    if (!url || !url->query) return "no query in " + address;
    auto query = pairs_of(*url->query);
    if (query["response_type"] != "code") return "response_type isn't code";
    if (query["code_challenge_method"] != "S256") return "code_challenge_method isn't S256";
    challenge_ = query["code_challenge"];
    redirect_ = query["redirect_uri"];
    client_id_ = query["client_id"];
    return redirect_ + "?code=" + code_ + "&state=" + query["state"];
}

std::string OAuthProvider::exchange_problem() const {
    const auto seen = publisher_.requests_for("/token");
    if (seen.size() != 1) return std::to_string(seen.size()) + " token requests";
    auto form = pairs_of(seen.front().body);
    if (form["grant_type"] != "authorization_code") return "grant_type " + form["grant_type"];
    if (form["code"] != code_) return "code " + form["code"];
    if (form["redirect_uri"] != redirect_) return "redirect_uri " + form["redirect_uri"];
    if (form["client_id"] != client_id_) return "client_id " + form["client_id"];
    if (s256(form["code_verifier"]) != challenge_) return "the verifier doesn't match the challenge";
    return {};
}

} // namespace wyvel::testing
