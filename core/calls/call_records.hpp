#pragma once
// The records of a site's saved calls as the collection keeps them, as the API answers them and as
// a send records them. A call's request and what it nests are the API's request records.

#include "core/api/bodies/call_bodies.hpp"
#include "core/config/secret_records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::calls {

using api::calls::Auth;
using api::calls::Body;
using api::calls::CallPair;
using api::calls::CallRequest;
using api::calls::Capture;
using api::calls::Check;

// A site keeps at most these many of each.
inline constexpr std::size_t max_calls = 500;
inline constexpr std::size_t max_folders = 200;
inline constexpr std::size_t max_environments = 20;
inline constexpr std::size_t max_name_chars = 80;

// A secret variable's value is never here: it lives in the secrets file.
struct EnvVar {
    std::string name;
    std::string value;
    bool secret = false;
    bool operator==(const EnvVar&) const = default;
};
BOOST_DESCRIBE_STRUCT(EnvVar, (), (name, value, secret))

struct CallView {
    std::string id;
    std::string site;
    std::optional<std::string> folder;  // none at the top level
    std::string name;
    std::int64_t sort = 0;
    CallRequest request;
    std::uint64_t created_ms = 0;
    std::uint64_t updated_ms = 0;
    bool operator==(const CallView&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallView, (), (id, site, folder, name, sort, request, created_ms, updated_ms))

// What a folder gives the calls inside it.
struct FolderDefinition {
    Auth auth;
    std::vector<CallPair> headers;
    std::vector<CallPair> vars;
    bool operator==(const FolderDefinition&) const = default;
};
BOOST_DESCRIBE_STRUCT(FolderDefinition, (), (auth, headers, vars))

struct CallFolder {
    std::string id;
    std::string site;
    std::optional<std::string> parent;  // none at the top level
    std::string name;
    std::int64_t sort = 0;
    Auth auth;
    std::vector<CallPair> headers;
    std::vector<CallPair> vars;
    bool operator==(const CallFolder&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallFolder, (), (id, site, parent, name, sort, auth, headers, vars))

struct CallEnvironment {
    std::string id;
    std::string site;
    std::string name;
    std::vector<EnvVar> vars;  // secret ones with empty values
    bool operator==(const CallEnvironment&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallEnvironment, (), (id, site, name, vars))

// How a stored secret is shown: never the value, at most its last four characters.
struct SecretHint {
    std::string name;
    bool has_value = false;
    std::string hint;
};
BOOST_DESCRIBE_STRUCT(SecretHint, (), (name, has_value, hint))

// An environment as the API answers it.
struct EnvironmentView {
    std::string id;
    std::string site;
    std::string name;
    std::vector<EnvVar> vars;
    std::vector<SecretHint> secrets;
};
BOOST_DESCRIBE_STRUCT(EnvironmentView, (), (id, site, name, vars, secrets))

// One site's collection, each list in display order.
struct SiteCalls {
    std::string site;
    std::vector<CallFolder> folders;
    std::vector<CallView> calls;
    std::vector<CallEnvironment> environments;
};

// secrets/calls.json and its tokens, read and written with the other secrets files.
using config::CallSecrets;
using config::Token;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A body as a send records it: its full size and at most 1 MiB of it as masked text.
struct CapturedBody {
    std::uint64_t size = 0;
    std::optional<std::string> text;  // none for an empty or binary body
    bool truncated = false;
};
BOOST_DESCRIBE_STRUCT(CapturedBody, (), (size, text, truncated))

enum class SentVia { site, network };
BOOST_DESCRIBE_ENUM(SentVia, site, network)

struct SendHop {
    std::string method;
    std::string url;
    std::uint16_t status = 0;
    double ms = 0;
    SentVia via = SentVia::site;
};
BOOST_DESCRIBE_STRUCT(SendHop, (), (method, url, status, ms, via))

struct CheckResult {
    std::uint64_t index = 0;
    bool passed = false;
    std::optional<std::string> got;  // null when the target couldn't be read
    std::string message;
};
BOOST_DESCRIBE_STRUCT(CheckResult, (), (index, passed, got, message))

struct ResponseOutcome {
    std::uint16_t status = 0;
    HeaderPairs headers;
    CapturedBody body;
    double total_ms = 0;
    std::optional<double> server_ms;
    std::optional<double> ttfb_ms;
    std::vector<SendHop> hops;
    std::vector<CheckResult> checks;
    HeaderPairs captured;
    // When the shown cut falls inside a character `body` has no text; an example still keeps the
    // answer up to its last whole character, masked like the rest. Never written.
    std::optional<std::string> whole_text;
};
BOOST_DESCRIBE_STRUCT(ResponseOutcome, (), (status, headers, body, total_ms, server_ms, ttfb_ms, hops, checks, captured))

struct FailedOutcome {
    std::string message;
    std::vector<SendHop> hops;
};
BOOST_DESCRIBE_STRUCT(FailedOutcome, (), (message, hops))

struct StoppedOutcome {};
BOOST_DESCRIBE_STRUCT(StoppedOutcome, (), ())

using SendOutcome = std::variant<ResponseOutcome, FailedOutcome, StoppedOutcome>;

// One send: what went out, secrets masked, and what came of it.
struct CallSend {
    std::uint64_t id = 0;
    std::string site;
    std::optional<std::string> call;
    std::string name;
    std::uint64_t started_ms = 0;
    std::string method;
    std::string url;
    HeaderPairs request_headers;
    CapturedBody request_body;
    std::optional<std::uint64_t> request_id;
    SendOutcome outcome;
};
BOOST_DESCRIBE_STRUCT(CallSend, (),
                      (id, site, call, name, started_ms, method, url, request_headers, request_body, request_id, outcome))

struct SignedIn {
    std::string email;
    std::uint64_t at_ms = 0;
};
BOOST_DESCRIBE_STRUCT(SignedIn, (), (email, at_ms))

struct TokenInfo {
    std::string owner;
    std::optional<std::int64_t> expires_ms;
};
BOOST_DESCRIBE_STRUCT(TokenInfo, (), (owner, expires_ms))

// The calls view of one site.
struct CallsView {
    std::string site;
    std::vector<CallFolder> folders;
    std::vector<CallView> calls;
    std::vector<EnvironmentView> environments;
    std::string site_url;
    std::optional<std::string> share_url;
    std::optional<std::string> project_folder;
    std::vector<std::string> project_changed;
    std::optional<std::string> project_error;
    bool other_hosts = false;
    std::optional<SignedIn> signed_in;
    std::vector<TokenInfo> tokens;
    std::uint64_t cookies = 0;
    std::optional<std::string> routes_from;
    HeaderPairs captured;
};
BOOST_DESCRIBE_STRUCT(CallsView, (),
                      (site, folders, calls, environments, site_url, share_url, project_folder, project_changed,
                       project_error, other_hosts, signed_in, tokens, cookies, routes_from, captured))

} // namespace wyvel::calls

namespace wyvel::codec {

template <>
struct Options<calls::EnvVar> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "value", .omit_default = true},
                                             {.member = "secret", .omit_default = true}};
};
template <>
struct Options<calls::CallView> {
    static constexpr FieldOption fields[] = {{.member = "folder", .omit_default = true}};
};
template <>
struct Options<calls::CallFolder> {
    static constexpr FieldOption fields[] = {{.member = "parent", .omit_default = true},
                                             {.member = "auth", .omit_default = true},
                                             {.member = "headers", .omit_default = true},
                                             {.member = "vars", .omit_default = true}};
};
template <>
struct Options<calls::CapturedBody> {
    static constexpr FieldOption fields[] = {{.member = "text", .omit_default = true}};
};
template <>
struct Options<calls::ResponseOutcome> {
    static constexpr FieldOption fields[] = {{.member = "server_ms", .omit_default = true},
                                             {.member = "ttfb_ms", .omit_default = true}};
};
template <>
struct Options<calls::SendOutcome> {
    static constexpr std::string_view name = "Outcome";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"response", "failed", "stopped"};
};
template <>
struct Options<calls::CallSend> {
    static constexpr FieldOption fields[] = {{.member = "call", .omit_default = true},
                                             {.member = "request_id", .omit_default = true}};
};
template <>
struct Options<calls::TokenInfo> {
    static constexpr FieldOption fields[] = {{.member = "expires_ms", .omit_default = true}};
};
template <>
struct Options<calls::CallsView> {
    static constexpr FieldOption fields[] = {
        {.member = "share_url", .omit_default = true},       {.member = "project_folder", .omit_default = true},
        {.member = "project_changed", .omit_default = true}, {.member = "project_error", .omit_default = true},
        {.member = "signed_in", .omit_default = true},       {.member = "routes_from", .omit_default = true},
    };
};

} // namespace wyvel::codec
