#pragma once
// The request records of a site's saved calls: the call's request with what it nests, the bodies
// that add and change calls, folders and environments, and those that send, run, sign in, import
// and keep calls in the project folder. Each is read by the body or query reader before its
// handler runs. Members not marked required take the initial values below when absent; optional
// members may be left off the end of the array form. Written, a request leaves out what equals
// its default (no body, inherited auth, empty lists), and an enabled entry its `enabled`.
//
// The tagged unions (`kind`) report a failure inside them at the member that holds them.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::api::calls {

// A name and value: a query parameter, header, form field or variable.
struct CallPair {
    std::string name;
    std::string value;
    bool enabled = true;
    bool operator==(const CallPair&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallPair, (), (name, value, enabled))

// What a check looks at.
struct StatusTarget {
    bool operator==(const StatusTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(StatusTarget, (), ())
struct HeaderTarget {
    std::string name;
    bool operator==(const HeaderTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(HeaderTarget, (), (name))
struct JsonTarget {
    std::string path;
    bool operator==(const JsonTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(JsonTarget, (), (path))
struct DurationTarget {
    bool operator==(const DurationTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(DurationTarget, (), ())
struct BodyTarget {
    bool operator==(const BodyTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(BodyTarget, (), ())
using CheckTarget = std::variant<StatusTarget, HeaderTarget, JsonTarget, DurationTarget, BodyTarget>;

enum class CallCheckOp { is, is_not, under, over, contains, exists, matches };
BOOST_DESCRIBE_ENUM(CallCheckOp, is, is_not, under, over, contains, exists, matches)

struct Check {
    CheckTarget target;
    CallCheckOp op = CallCheckOp::is;
    std::string value;
    bool enabled = true;
    bool operator==(const Check&) const = default;
};
BOOST_DESCRIBE_STRUCT(Check, (), (target, op, value, enabled))

// Where a captured value is taken from.
struct JsonCapture {
    std::string path;
    bool operator==(const JsonCapture&) const = default;
};
BOOST_DESCRIBE_STRUCT(JsonCapture, (), (path))
struct HeaderCapture {
    std::string name;
    bool operator==(const HeaderCapture&) const = default;
};
BOOST_DESCRIBE_STRUCT(HeaderCapture, (), (name))
struct CookieCapture {
    std::string name;
    bool operator==(const CookieCapture&) const = default;
};
BOOST_DESCRIBE_STRUCT(CookieCapture, (), (name))
using CaptureSource = std::variant<JsonCapture, HeaderCapture, CookieCapture>;

struct Capture {
    CaptureSource from;
    std::string into;  // the kept value's name
    bool enabled = true;
    bool operator==(const Capture&) const = default;
};
BOOST_DESCRIBE_STRUCT(Capture, (), (from, into, enabled))

// One part of a multipart body; `file` sends a file's content.
struct CallPart {
    std::string name;
    std::string value;
    std::optional<std::string> file;
    bool enabled = true;
    bool operator==(const CallPart&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallPart, (), (name, value, file, enabled))

struct NoBody {
    bool operator==(const NoBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(NoBody, (), ())
struct JsonBody {
    std::string text;
    bool operator==(const JsonBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(JsonBody, (), (text))
struct TextBody {
    std::string text;
    bool operator==(const TextBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(TextBody, (), (text))
struct XmlBody {
    std::string text;
    bool operator==(const XmlBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(XmlBody, (), (text))
struct FormBody {
    std::vector<CallPair> fields;
    bool operator==(const FormBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(FormBody, (), (fields))
struct MultipartBody {
    std::vector<CallPart> parts;
    bool operator==(const MultipartBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(MultipartBody, (), (parts))
struct FileBody {
    std::string path;
    bool operator==(const FileBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileBody, (), (path))
struct GraphqlBody {
    std::string query;
    std::string variables;
    bool operator==(const GraphqlBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(GraphqlBody, (), (query, variables))
using Body = std::variant<NoBody, JsonBody, TextBody, XmlBody, FormBody, MultipartBody, FileBody, GraphqlBody>;

enum class KeyIn { header, query };
BOOST_DESCRIBE_ENUM(KeyIn, header, query)

enum class Grant { authorization_code, client_credentials };
BOOST_DESCRIBE_ENUM(Grant, authorization_code, client_credentials)

// The credential members hold secrets.
struct InheritAuth {
    bool operator==(const InheritAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(InheritAuth, (), ())
struct NoAuth {
    bool operator==(const NoAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(NoAuth, (), ())
struct BasicAuth {
    std::string username;
    std::string password;
    bool operator==(const BasicAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(BasicAuth, (), (username, password))
struct BearerAuth {
    std::string token;
    bool operator==(const BearerAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(BearerAuth, (), (token))
struct ApiKeyAuth {
    std::string name;
    std::string value;
    KeyIn in = KeyIn::header;
    bool operator==(const ApiKeyAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(ApiKeyAuth, (), (name, value, in))
struct SanctumAuth {
    std::string email;
    std::string password;
    std::optional<std::string> login_path;
    bool operator==(const SanctumAuth&) const = default;
};
BOOST_DESCRIBE_STRUCT(SanctumAuth, (), (email, password, login_path))
struct OAuth2Auth {
    Grant grant = Grant::authorization_code;
    std::string auth_url;
    std::string token_url;
    std::string client_id;
    std::string client_secret;
    std::string scopes;
    bool operator==(const OAuth2Auth&) const = default;
};
BOOST_DESCRIBE_STRUCT(OAuth2Auth, (), (grant, auth_url, token_url, client_id, client_secret, scopes))
using Auth = std::variant<InheritAuth, NoAuth, BasicAuth, BearerAuth, ApiKeyAuth, SanctumAuth, OAuth2Auth>;

struct CallRequest {
    std::string method;
    std::string url;
    std::vector<CallPair> params;
    std::vector<CallPair> headers;
    Body body;
    Auth auth;
    std::vector<Check> checks;
    std::vector<Capture> captures;
    std::vector<CallPair> vars;
    std::string docs;
    std::optional<std::string> sign_as;  // the webhook whose current secret signs each send
    bool operator==(const CallRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallRequest, (), (method, url, params, headers, body, auth, checks, captures, vars, docs, sign_as))

// A new call; no folder puts it at the top level.
struct CallBody {
    std::optional<std::string> folder;
    std::string name;
    CallRequest request;
    bool operator==(const CallBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallBody, (), (folder, name, request))

// A member left out changes nothing; `folder` given as null moves the call to the top level.
struct CallChange {
    std::optional<std::string> name;
    codec::Tristate<std::string> folder;
    std::optional<std::int64_t> sort;
    std::optional<CallRequest> request;
    bool operator==(const CallChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallChange, (), (name, folder, sort, request))

struct FolderBody {
    std::optional<std::string> parent;
    std::string name;
    bool operator==(const FolderBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(FolderBody, (), (parent, name))

// A member left out changes nothing; `parent` given as null moves the folder to the top level.
struct FolderChange {
    std::optional<std::string> name;
    codec::Tristate<std::string> parent;
    std::optional<std::int64_t> sort;
    std::optional<Auth> auth;
    std::optional<std::vector<CallPair>> headers;
    std::optional<std::vector<CallPair>> vars;
    bool operator==(const FolderChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(FolderChange, (), (name, parent, sort, auth, headers, vars))

// A secret variable whose stored value did not change comes without `value`.
struct EnvVarInput {
    std::string name;
    std::optional<std::string> value;
    bool secret = false;
    bool operator==(const EnvVarInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(EnvVarInput, (), (name, value, secret))

// A new environment, or a change to one.
struct EnvironmentBody {
    std::optional<std::string> name;
    std::optional<std::vector<EnvVarInput>> vars;
    bool operator==(const EnvironmentBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(EnvironmentBody, (), (name, vars))

// The recorded send whose answer becomes the call's example.
struct ExampleBody {
    std::uint64_t send = 0;
    bool operator==(const ExampleBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExampleBody, (), (send))

// Whether a call goes to the site or to its share address.
enum class CallTarget { site, share };
BOOST_DESCRIBE_ENUM(CallTarget, site, share)

// Whether the user or an AI tool asks for the send.
enum class CallSender { you, agent };
BOOST_DESCRIBE_ENUM(CallSender, you, agent)

// One send: a saved call, or a request as edited.
struct SendInput {
    std::optional<std::string> call;
    std::optional<CallRequest> request;
    std::optional<std::string> folder;
    std::optional<std::string> environment;
    CallTarget target = CallTarget::site;
    bool no_redirects = false;
    CallSender sender = CallSender::you;
    bool allow_external = false;  // the send may reach a host beside the site and its share address
    bool operator==(const SendInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendInput, (),
                      (call, request, folder, environment, target, no_redirects, sender, allow_external))

// No folder runs every saved call of the site.
struct RunCallsBody {
    std::optional<std::string> folder;
    std::optional<std::string> environment;
    CallTarget target = CallTarget::site;
    bool stop_on_failure = false;
    CallSender sender = CallSender::you;
    bool operator==(const RunCallsBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunCallsBody, (), (folder, environment, target, stop_on_failure, sender))

// `call` names the saved call or folder whose auth signs in.
struct SignInBody {
    std::string call;
    std::optional<std::string> environment;
    bool operator==(const SignInBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(SignInBody, (), (call, environment))

// `owner` names the saved call or folder that owns the oauth2 auth and its tokens.
struct OauthBody {
    std::string owner;
    std::optional<std::string> environment;
    bool operator==(const OauthBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(OauthBody, (), (owner, environment))

// What calls are imported from: pasted text ("curl" for a command line), a folder, an address, or
// the site's routes by their positions in its route list.
struct TextImport {
    std::string text;
    std::optional<std::string> name;
    bool operator==(const TextImport&) const = default;
};
BOOST_DESCRIBE_STRUCT(TextImport, (), (text, name))
struct FolderImport {
    std::string path;
    bool operator==(const FolderImport&) const = default;
};
BOOST_DESCRIBE_STRUCT(FolderImport, (), (path))
struct UrlImport {
    std::string url;
    bool operator==(const UrlImport&) const = default;
};
BOOST_DESCRIBE_STRUCT(UrlImport, (), (url))
struct RoutesImport {
    std::optional<std::vector<std::uint64_t>> pick;
    bool operator==(const RoutesImport&) const = default;
};
BOOST_DESCRIBE_STRUCT(RoutesImport, (), (pick))
using ImportSource = std::variant<TextImport, FolderImport, UrlImport, RoutesImport>;

// Without `apply` only shows what would be added.
struct ImportInput {
    ImportSource source;
    bool apply = false;
    std::optional<std::string> into;  // the folder the calls go into
    bool operator==(const ImportInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ImportInput, (), (source, apply, into))

// No folder stops keeping the site's calls in its project.
struct ProjectBody {
    std::optional<std::string> folder;
    bool operator==(const ProjectBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProjectBody, (), (folder))

// Which side wins where a file changed on disk after the last edit in the app.
enum class ReloadKeep { file, mine };
BOOST_DESCRIBE_ENUM(ReloadKeep, file, mine)

struct ReloadBody {
    std::optional<ReloadKeep> keep;
    bool operator==(const ReloadBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReloadBody, (), (keep))

struct CallHistoryQuery {
    std::optional<std::string> call;
    std::optional<std::uint64_t> limit;
    bool operator==(const CallHistoryQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallHistoryQuery, (), (call, limit))

// `refresh` reads the routes from the site afresh. An AI tool's request says `sender=agent`.
struct RoutesQuery {
    bool refresh = false;
    CallSender sender = CallSender::you;
    bool operator==(const RoutesQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(RoutesQuery, (), (refresh, sender))

struct CallExportQuery {
    std::optional<std::string> format;
    bool operator==(const CallExportQuery&) const = default;
};
BOOST_DESCRIBE_STRUCT(CallExportQuery, (), (format))

} // namespace wyvel::api::calls

namespace wyvel::codec {

template <>
struct Options<api::calls::CallPair> {
    static constexpr std::string_view name = "Rova";
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "enabled", .omit_default = true}};
};
template <>
struct Options<api::calls::HeaderTarget> {
    static constexpr std::string_view name = "variant Target::Header";
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::calls::JsonTarget> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::calls::CheckTarget> {
    static constexpr std::string_view name = "Target";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"status", "header", "json", "duration", "body"};
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<api::calls::Check> {
    static constexpr FieldOption fields[] = {{.member = "target", .required = true},
                                             {.member = "op", .required = true},
                                             {.member = "enabled", .omit_default = true}};
};
template <>
struct Options<api::calls::JsonCapture> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::calls::HeaderCapture> {
    static constexpr std::string_view name = "variant Source::Header";
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::calls::CookieCapture> {
    static constexpr std::string_view name = "variant Source::Cookie";
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::calls::CaptureSource> {
    static constexpr std::string_view name = "Source";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"json", "header", "cookie"};
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<api::calls::Capture> {
    static constexpr FieldOption fields[] = {{.member = "from", .required = true},
                                             {.member = "into", .required = true},
                                             {.member = "enabled", .omit_default = true}};
};
template <>
struct Options<api::calls::CallPart> {
    static constexpr std::string_view name = "Part";
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "file", .omit_default = true, .left_off = true},
                                             {.member = "enabled", .omit_default = true}};
};
template <>
struct Options<api::calls::FileBody> {
    static constexpr std::string_view name = "variant Body::File";
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
    static constexpr bool exact_array_length = true;
};
template <>
struct Options<api::calls::Body> {
    static constexpr std::string_view name = "Body";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"none", "json", "text", "xml", "form", "multipart", "file", "graphql"};
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<api::calls::SanctumAuth> {
    static constexpr FieldOption fields[] = {
        {.member = "login_path", .name = "login_path", .omit_default = true, .left_off = true}};
};
// These keys keep their underscores.
template <>
struct Options<api::calls::OAuth2Auth> {
    static constexpr FieldOption fields[] = {
        {.member = "auth_url", .name = "auth_url"},
        {.member = "token_url", .name = "token_url"},
        {.member = "client_id", .name = "client_id"},
        {.member = "client_secret", .name = "client_secret"},
    };
};
template <>
struct Options<api::calls::Auth> {
    static constexpr std::string_view name = "Auth";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"inherit", "none", "basic", "bearer", "apiKey", "sanctum", "oauth2"};
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<api::calls::CallRequest> {
    static constexpr std::string_view name = "Request";
    static constexpr FieldOption fields[] = {
        {.member = "method", .required = true},
        {.member = "url", .required = true},
        {.member = "params", .omit_default = true},
        {.member = "headers", .omit_default = true},
        {.member = "body", .omit_default = true},
        {.member = "auth", .omit_default = true},
        {.member = "checks", .omit_default = true},
        {.member = "captures", .omit_default = true},
        {.member = "vars", .omit_default = true},
        {.member = "docs", .omit_default = true},
        {.member = "sign_as", .omit_default = true, .left_off = true},
    };
};
template <>
struct Options<api::calls::CallBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "request", .required = true}};
};
template <>
struct Options<api::calls::CallChange> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .left_off = true},
        {.member = "folder", .left_off = true},
        {.member = "sort", .left_off = true},
        {.member = "request", .left_off = true},
    };
};
template <>
struct Options<api::calls::FolderBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<api::calls::FolderChange> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .left_off = true},    {.member = "parent", .left_off = true},
        {.member = "sort", .left_off = true},    {.member = "auth", .left_off = true},
        {.member = "headers", .left_off = true}, {.member = "vars", .left_off = true},
    };
};
template <>
struct Options<api::calls::EnvVarInput> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}, {.member = "value", .left_off = true}};
};
template <>
struct Options<api::calls::EnvironmentBody> {
    static constexpr FieldOption fields[] = {{.member = "name", .left_off = true}, {.member = "vars", .left_off = true}};
};
template <>
struct Options<api::calls::ExampleBody> {
    static constexpr FieldOption fields[] = {{.member = "send", .required = true}};
};
template <>
struct Options<api::calls::SendInput> {
    static constexpr FieldOption fields[] = {
        {.member = "call", .left_off = true},
        {.member = "request", .left_off = true},
        {.member = "folder", .left_off = true},
        {.member = "environment", .left_off = true},
    };
};
template <>
struct Options<api::calls::RunCallsBody> {
    static constexpr FieldOption fields[] = {{.member = "folder", .left_off = true}, {.member = "environment", .left_off = true}};
};
template <>
struct Options<api::calls::SignInBody> {
    static constexpr FieldOption fields[] = {{.member = "call", .required = true}, {.member = "environment", .left_off = true}};
};
template <>
struct Options<api::calls::OauthBody> {
    static constexpr FieldOption fields[] = {{.member = "owner", .required = true}, {.member = "environment", .left_off = true}};
};
template <>
struct Options<api::calls::TextImport> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}, {.member = "name", .left_off = true}};
};
template <>
struct Options<api::calls::FolderImport> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};
template <>
struct Options<api::calls::UrlImport> {
    static constexpr FieldOption fields[] = {{.member = "url", .required = true}};
};
template <>
struct Options<api::calls::RoutesImport> {
    static constexpr FieldOption fields[] = {{.member = "pick", .left_off = true}};
};
template <>
struct Options<api::calls::ImportSource> {
    static constexpr std::string_view name = "ImportSource";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"text", "folder", "url", "routes"};
    static constexpr bool path_stops_here = true;
};
template <>
struct Options<api::calls::ImportInput> {
    static constexpr FieldOption fields[] = {{.member = "source", .required = true}, {.member = "into", .left_off = true}};
};
template <>
struct Options<api::calls::ReloadBody> {
    static constexpr FieldOption fields[] = {{.member = "keep", .left_off = true}};
};

} // namespace wyvel::codec
