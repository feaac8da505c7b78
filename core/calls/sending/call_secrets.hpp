#pragma once
// The secret values of the calls' environments and the OAuth 2 tokens of calls and folders, kept
// in memory behind one lock and in secrets/calls.json. Every change takes a numbered copy under the
// lock and writes it after letting go; the writer skips a copy older than the one already on disk,
// so overlapping saves always leave the newest.

#include "core/base/result.hpp"
#include "core/calls/call_records.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::calls {

struct SecretsBox {
    std::filesystem::path file;
    std::mutex lock;  // never held with the collection's lock
    CallSecrets secrets;
    std::uint64_t generation = 0;
    std::mutex write_lock;
    std::uint64_t written = 0;
    // Held from moving a call's credentials until the call naming them is saved, and while unused
    // ones are forgotten, so a forget never misses a call being saved.
    std::mutex moving;
};

// Reads the file once at start; the path an undecodable file was set aside at, when it was.
std::optional<std::filesystem::path> load_call_secrets(SecretsBox& box, const std::filesystem::path& data_dir);

// Keeps the values of the environment's secret variables as saved: a variable given without a
// value keeps its stored one, an empty value removes it, a variable no longer secret loses it.
// Writes the file only when something changed; the error is the user's sentence.
Result<void> save_environment_secrets(SecretsBox& box, const std::string& site, const std::string& environment,
                                      const std::vector<api::calls::EnvVarInput>& vars);
Result<void> forget_environment_secrets(SecretsBox& box, const std::string& site, const std::string& environment);

std::map<std::string, std::string> environment_secrets(SecretsBox& box, const std::string& site,
                                                       const std::string& environment);
// One entry per secret variable, in order. Values of four characters or fewer get no hint.
std::vector<SecretHint> secret_hints(SecretsBox& box, const CallEnvironment& environment);
std::string secret_hint(std::string_view value);

std::optional<Token> find_call_token(SecretsBox& box, const std::string& site, const std::string& owner);
Result<void> save_call_token(SecretsBox& box, const std::string& site, const std::string& owner, Token token);
Result<void> forget_call_token(SecretsBox& box, const std::string& site, const std::string& owner);
std::vector<TokenInfo> token_infos(SecretsBox& box, const std::string& site);
// Every value a send of the site could put in a request: all its environments', its call-level
// ones and its tokens. Sorted, once each, none empty.
std::vector<std::string> site_secret_values(SecretsBox& box, const std::string& site);

// Call-level secrets: credentials taken out of the site's calls and folders, kept site-wide by name.
struct NamedSecret {
    std::string name;   // the name wanted
    std::string value;
    bool reuse = false;  // the name is this credential's already: its value is replaced
};
// Keeps each value under its wanted name when that is free, holds the same value or may be
// reused, else under the name with "-2", "-3"... added. Gives the names used, in order.
Result<std::vector<std::string>> keep_site_call_secrets(SecretsBox& box, const std::string& site,
                                                        const std::vector<NamedSecret>& wanted);
std::map<std::string, std::string> site_call_secrets(SecretsBox& box, const std::string& site);
// Keeps the names `keep` accepts; only logs a failed write.
void prune_site_call_secrets(SecretsBox& box, const std::string& site,
                             const std::function<bool(const std::string&)>& keep);

// Drops the secret values of environments and the tokens of calls and folders the collection no
// longer has; only logs a failed write.
void forget_orphan_call_secrets(SecretsBox& box, const SiteCalls& collection);

// Both only log a failed write.
void move_site_secrets(SecretsBox& box, const std::string& from, const std::string& to);
void forget_site_secrets(SecretsBox& box, const std::string& site);

} // namespace wyvel::calls
