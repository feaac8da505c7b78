#pragma once
// Passwords, tokens, keys and client secrets typed into a call's or folder's auth never stay in
// the collection, which is stored in the database and written to the project folder (often
// committed). Each is moved into the secrets file under a site-wide name and the auth keeps
// {{name}}, which every send of the site resolves, with or without an environment.

#include "core/base/result.hpp"
#include "core/calls/call_records.hpp"
#include "core/calls/sending/call_secrets.hpp"

#include <string>
#include <string_view>

namespace wyvel::calls {

// Moves the literal credentials of `auth` into the site's secrets; `label` names them ("list-users"
// gives list-users.password). A credential that already named a secret of the site in `before`
// keeps that name. Texts holding {{ are the user's variables and stay as typed.
// The error is the user's sentence; nothing changes then.
Result<Auth> keep_credentials_apart(SecretsBox& box, const std::string& site, std::string_view label, Auth auth,
                                    const Auth* before = nullptr);
// The same for every call and folder of a collection; true when anything moved.
Result<bool> keep_collection_credentials_apart(SecretsBox& box, SiteCalls& collection);

// Drops the site's call-level secrets that no call or folder of `collection` mentions any more.
void forget_unused_call_secrets(SecretsBox& box, const SiteCalls& collection);

} // namespace wyvel::calls
