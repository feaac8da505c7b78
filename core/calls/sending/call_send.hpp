#pragma once
// Sending a site's call: the folder chain, the variables and sign-in it inherits, Sanctum and
// OAuth 2 tokens, the exchange with its hops and redirects, the checks and captures, and the
// record every send leaves in the site's history.

#include "core/calls/call_records.hpp"
#include "core/calls/sending/call_vars.hpp"
#include "core/calls/sending/reach.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

// Nearest first; at most 65 folders, so a loop of parents ends.
std::vector<CallFolder> call_folder_chain(engine::Engine& engine, std::optional<std::string> folder);

// The site's own base address: https with the proxy's port.
std::string site_base_address(const engine::Engine& engine, const sites::Site& site);

// The variables of one send: captured values, the call's, its folders', the environment's, then
// the site's own. The environment is looked up (and copied) before the secrets lock is taken.
engine::EngineResult<VarContext> build_send_scope(engine::Engine& engine, const sites::Site& site,
                                                  const CallRequest& request, const std::vector<CallFolder>& chain,
                                                  const std::optional<std::string>& environment, bool through_share);

// The final answer's body beyond the first MiB a send keeps, for callers that read the whole of it.
struct WholeAnswer {
    std::uint64_t limit = 0;  // bytes kept at most
    std::string body;
    std::uint64_t size = 0;  // bytes read, past `limit` when the answer is longer
};

asio::awaitable<engine::EngineResult<CallSend>> send_site_call(std::shared_ptr<engine::Engine> engine, std::string site,
                                                               api::calls::SendInput input,
                                                               std::shared_ptr<WholeAnswer> whole = nullptr);

// Signs the site in with Sanctum: the CSRF cookie, then the login post.
asio::awaitable<engine::EngineResult<void>> sanctum_sign_in(std::shared_ptr<engine::Engine> engine, ReachContext context,
                                                            std::string site, Url call_address, VarContext vars,
                                                            api::calls::SanctumAuth auth);

// The curl command line the send would put on the wire: variables, inherited auth, an OAuth 2
// token and a webhook signature applied; nothing is sent or recorded. A call of another site is
// rendered with the addresses of `site`.
asio::awaitable<engine::EngineResult<std::string>> call_as_curl(std::shared_ptr<engine::Engine> engine, std::string site,
                                                                api::calls::SendInput input);

// Posts the token form and reads the token out of the answer; the error is the user's sentence.
asio::awaitable<engine::EngineResult<Token>> request_token(ReachContext context, std::string token_url, FormPairs form,
                                                           std::optional<std::string> base);

std::optional<CallSend> find_call_send(engine::Engine& engine, std::uint64_t id);
bool stop_call_send(engine::Engine& engine, std::uint64_t id);

} // namespace wyvel::calls
