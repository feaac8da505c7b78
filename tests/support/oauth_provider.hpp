#pragma once
// Test support: an OAuth 2 provider on 127.0.0.1 for the authorization-code grant with PKCE. The
// test plays the browser: `authorize` reads the address a client built and answers where the
// provider would send the browser back; the token address answers a fixed token, and
// `exchange_problem` says whether the client's code exchange matched what was authorized.

#include "tests/support/publisher.hpp"

#include <optional>
#include <string>

namespace wyvel::testing {

class OAuthProvider {
public:
    OAuthProvider();

    std::string authorize_url() const { return publisher_.origin() + "/authorize"; }
    std::string token_url() const { return publisher_.origin() + "/token"; }
    static constexpr std::string_view access_token = "tok-browser-0001";

    // The redirect address with `code` and `state`, or a sentence saying what the address lacked.
    std::string authorize(const std::string& address);
    // Empty when the one token request carried the code, redirect address and a verifier whose
    // S256 challenge was the authorized one; otherwise what was wrong.
    std::string exchange_problem() const;

private:
    Publisher publisher_;
    std::string challenge_, redirect_, client_id_;
    std::string code_ = "code-0001";
};

} // namespace wyvel::testing
