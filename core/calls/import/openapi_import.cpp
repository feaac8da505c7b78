// OpenAPI 3.0 and 3.1: a folder per tag, a call per operation with example values, and one
// environment with the base address and the sign-in variables the calls refer to.

#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::call_import {
namespace {

// Calls of one path are made in this order, not in the document's. Other members of a path item,
// such as its parameters, are not in the list and so aren't taken for operations.
constexpr std::string_view methods[] = {"get", "post", "put", "patch", "delete", "head", "options", "trace"};

// The state of one OpenAPI import, passed through the helpers. The document is held by reference
// and must outlive it. `collected` gathers the variables that sign-in refers to until they are
// written with the base address at the end, while `im` also holds the budget the examples draw on.
struct OpenApi {
    const Json& document;
    CallsImport im;
    std::vector<EnvVar> collected;
};

bool text_name(std::string_view key) { return !key.starts_with(non_text_key_mark); }

// A name that isn't text reads as its JSON, as any other value does.
std::string name_string(std::string_view key) {
    return std::string(text_name(key) ? key : key.substr(non_text_key_mark.size()));
}

// Follows "$ref" through this document, for at most 8 hops, so references that point at each other
// end too. If a step can't be followed, the last node reached is returned, which then still holds
// its "$ref". The result is a reference into the document or to `value` itself, never a copy, so
// its address can serve as an identity.
const Json& json_pointer_resolve(const Json& document, const Json& value) {
    const Json* current = &value;
    for (int hop = 0; hop < 8; ++hop) {
        const auto& ref = member(*current, "$ref");
        if (!ref.is_string()) break;
        const auto& text = ref.get_ref<const std::string&>();
        // Only pointers inside the document are followed; a reference to another file, or an
        // overly long one, ends the walk here.
        if (text.size() < 2 || text.size() > 1024 || !text.starts_with("#/")) break;
        const Json* at = &document;
        std::size_t pos = 2;
        bool found = true;
        while (found) {
            auto end = text.find('/', pos);
            auto piece = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            // "~1" is undone before "~0", as JSON Pointer asks. The other way round, "~01" would
            // turn into "~1" and then wrongly into "/".
            for (std::size_t i; (i = piece.find("~1")) != std::string::npos;) piece.replace(i, 2, "/");
            for (std::size_t i; (i = piece.find("~0")) != std::string::npos;) piece.replace(i, 2, "~");
            // Each step goes through an object's member, so a pointer that leads into a list finds
            // nothing.
            if (!at->is_object() || !at->contains(piece)) found = false;
            else at = &(*at)[piece];
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        if (!found) break;
        current = at;
    }
    return *current;
}

// The text of a plain value, with null as empty text. A list or an object gives nothing, which
// lets folder_name and the scope list tell it from an empty value.
std::optional<std::string> value_text(const Json& value, std::size_t limit) {
    if (value.is_null()) return std::string();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return value.dump();
    if (value.is_string()) return cut_to_chars(value.get_ref<const std::string&>(), limit);
    return std::nullopt;
}

// Unlike value_text this has a text for lists and objects, their compact JSON, and doesn't shorten
// strings. Bytes that aren't UTF-8 are replaced in that JSON, where the default would throw.
std::string value_string(const Json& value) {
    if (value.is_array() || value.is_object()) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return value_text(value, std::numeric_limits<std::size_t>::max()).value_or("");
}

std::string schema_format(const Json& schema) { return text_member(schema, "format").value_or(""); }

// Counts values and bytes until a limit is passed.
void measure_value(const Json& value, std::uint64_t& values, std::uint64_t& bytes, std::uint64_t value_limit,
             std::uint64_t byte_limit) {
    // Leaving as soon as a limit is passed keeps the walk short on a huge value. The comparison is
    // strict, so a value that fits exactly passes.
    if (values > value_limit || bytes > byte_limit) return;
    ++values;
    if (value.is_boolean() || value.is_number()) bytes += 8;
    else if (value.is_string()) bytes += value.get_ref<const std::string&>().size();
    else if (value.is_array()) {
        for (const auto& item : value) measure_value(item, values, bytes, value_limit, byte_limit);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A member counts as two, its name and its value: {"a":"xy"} comes to 3 values, with
            // the object itself, and 3 bytes.
            ++values;
            bytes += it.key().size();
            measure_value(it.value(), values, bytes, value_limit, byte_limit);
        }
    }
}

// Copies a value out of the document if the rest of the budget covers it, and charges for it. It
// is measured before the copy, so an oversized example is never duplicated. Otherwise the result
// is null.
Json budgeted_copy(ImportBudget& budget, const Json& value) {
    std::uint64_t values = 0, bytes = 0;
    measure_value(value, values, bytes, budget.example_nodes_left, budget.bytes_left);
    if (values > budget.example_nodes_left || bytes > budget.bytes_left) {
        // Emptying the node budget ends example building for the rest of the import: every value
        // counts at least one, so each later copy fails as well.
        budget.example_nodes_left = 0;
        budget.examples_cut = true;
        return nullptr;
    }
    budget.example_nodes_left -= values;
    budget.bytes_left -= bytes;
    return value;
}

// The type to build an example for. OpenAPI 3.1 allows a list, where the first entry other than
// "null" is taken: ["null","string"] gives "string". Without a type, `properties` implies an
// object and `items` a list.
std::optional<std::string> schema_type(const Json& schema) {
    const auto& type = member(schema, "type");
    if (type.is_string()) return type.get<std::string>();
    if (type.is_array()) {
        for (const auto& t : type) {
            if (t.is_string() && t.get<std::string>() != "null") return t.get<std::string>();
        }
        return std::nullopt;
    }
    if (schema.is_object() && schema.contains("properties")) return "object";
    if (schema.is_object() && schema.contains("items")) return "array";
    return std::nullopt;
}

// Builds an example value for a schema, trying in turn its own example values, allOf, the first
// oneOf or anyOf branch, and finally its type. Null stands for a value it can't make. Nodes and
// bytes are charged to the budget of the whole import, so many small schemas are bounded together
// as well as one large one.
Json schema_example(OpenApi& api, const Json& raw, int depth) {
    auto& budget = api.im.budget;
    // A schema may contain itself, for instance a tree node with child nodes. The depth limit ends
    // that with null.
    if (depth > 8) return nullptr;
    const auto& schema = json_pointer_resolve(api.document, raw);
    if (!schema.is_object()) return nullptr;
    // A value the document gives wins over anything built, even if it is null, because the test is
    // for the member being there.
    for (std::string_view name : {"example", "default", "const"}) {
        if (schema.contains(name)) return budgeted_copy(budget, schema[std::string(name)]);
    }
    for (std::string_view name : {"examples", "enum"}) {
        const auto& list = member(schema, name);
        if (list.is_array() && !list.empty()) return budgeted_copy(budget, list[0]);
    }
    if (const auto& all = member(schema, "allOf"); all.is_array()) {
        Json merged = Json::object();
        for (const auto& part : all) {
            if (budget.example_nodes_left == 0) {
                budget.examples_cut = true;
                break;
            }
            // Each part costs a node even when it adds nothing, so that long or nested allOf lists
            // use up the budget.
            --budget.example_nodes_left;
            auto example = schema_example(api, part, depth + 1);
            if (example.is_object()) {
                // Parts are merged in order, so a later part replaces a member of the same name.
                // Parts whose example isn't an object add nothing.
                for (auto it = example.begin(); it != example.end(); ++it) merged[it.key()] = it.value();
            }
        }
        return merged;
    }
    for (std::string_view name : {"oneOf", "anyOf"}) {
        const auto& list = member(schema, name);
        if (list.is_array() && !list.empty()) return schema_example(api, list[0], depth + 1);
    }
    auto type = schema_type(schema);
    if (!type) return nullptr;
    if (*type == "object") {
        Json out = Json::object();
        const auto& properties = member(schema, "properties");
        if (!properties.is_object()) return out;
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            if (!text_name(it.key())) {
                auto& places = budget.skipped_property_names;
                // The property's address in the document identifies it, so a schema reached from
                // several operations is counted once. After 100,000 remembered places, further
                // ones go to a plain counter, which counts each visit.
                if (!places.contains(&it.value())) {
                    if (places.size() < 100'000) places.insert(&it.value());
                    else ++budget.skipped_property_overflow;
                }
                if (budget.example_nodes_left == 0) {
                    budget.examples_cut = true;
                    return out;
                }
                // Skipped names cost a node too, which keeps the loop bounded on a schema full of
                // them.
                --budget.example_nodes_left;
                continue;
            }
            const auto name = cut_to_chars(it.key(), 256);
            // Two nodes are needed, one for the name and one for the value. If they or the name's
            // bytes don't fit, the object is returned with the properties it has so far.
            if (budget.example_nodes_left < 2 || budget.bytes_left < name.size()) {
                budget.example_nodes_left = 0;
                budget.examples_cut = true;
                return out;
            }
            budget.example_nodes_left -= 2;
            budget.bytes_left -= name.size();
            const auto& property = json_pointer_resolve(api.document, it.value());
            // Read-only properties belong in responses, and these examples are for requests. The
            // node charge has already been made, so skipping them isn't free.
            if (const auto& read_only = member(property, "readOnly"); read_only.is_boolean() && read_only.get<bool>()) {
                continue;
            }
            out[name] = schema_example(api, property, depth + 1);
        }
        return out;
    }
    if (*type == "string") {
        const auto format = schema_format(schema);
        std::string text = "string";
        if (format == "uri" || format == "url") text = "https://example.com";
        else if (format == "date") text = "2026-01-01";
        else if (format == "date-time") text = "2026-01-01T00:00:00Z";
        else if (format == "uuid") text = "00000000-0000-0000-0000-000000000000";
        else if (format == "email") text = "user@example.com";
        // The placeholder text is charged like a copied one; only its bytes are taken here, as the
        // node was paid for by the caller.
        if (budget.bytes_left < text.size()) {
            budget.example_nodes_left = 0;
            budget.examples_cut = true;
            return nullptr;
        }
        budget.bytes_left -= text.size();
        return text;
    }
    if (*type == "integer" || *type == "number") return 0;
    if (*type == "boolean") return false;
    if (*type == "array") {
        if (budget.example_nodes_left == 0) {
            budget.examples_cut = true;
            return Json::array();
        }
        --budget.example_nodes_left;
        const auto& items = member(schema, "items");
        // One element shows the shape of the list. Without `items` that element is null.
        return Json::array({schema.contains("items") ? schema_example(api, items, depth + 1) : Json(nullptr)});
    }
    return nullptr;
}

// Adds a variable once, however many operations use the scheme. The first call for a name also
// settles whether it is secret. The value stays empty for the user to fill in.
void note_env_variable(OpenApi& api, std::string name, bool secret) {
    for (const auto& var : api.collected) {
        if (var.name == name) return;
    }
    api.collected.push_back({std::move(name), "", secret});
}

// Turns a security list into the one sign-in a call can have. The entries are alternatives, and
// the first scheme that can be expressed is returned. The credentials become {{...}} references,
// and the variables they name are noted for the environment.
Auth security_auth(OpenApi& api, const Json& requirements) {
    if (!requirements.is_array()) return api::calls::InheritAuth{};
    // OpenAPI uses an empty list to lift the document's security for one operation, so this means
    // no sign-in, not an inherited one.
    if (requirements.empty()) return api::calls::NoAuth{};
    for (const auto& requirement : requirements) {
        // An empty requirement among the alternatives makes sign-in optional, and then none is
        // set, even if another scheme is listed before it.
        if (requirement.is_object() && requirement.empty()) return api::calls::NoAuth{};
    }
    const auto& schemes = at_pointer(api.document, "/components/securitySchemes");
    for (const auto& requirement : requirements) {
        if (!requirement.is_object()) continue;
        for (auto it = requirement.begin(); it != requirement.end(); ++it) {
            if (!text_name(it.key())) continue;
            const auto name = cut_to_chars(it.key(), 256);
            // A scheme that the document doesn't define is passed over without a warning.
            if (!schemes.is_object() || !schemes.contains(it.key())) continue;
            const auto& scheme = json_pointer_resolve(api.document, schemes[it.key()]);
            const auto type = text_member(scheme, "type").value_or("");
            std::string http_scheme;
            for (char c : text_member(scheme, "scheme").value_or("")) http_scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto in = text_member(scheme, "in");
            // A key sent in a cookie has no counterpart here, so it goes on to the warning at the
            // end of the loop.
            if (type == "apiKey" && in != "cookie") {
                note_env_variable(api, "apiKey", true);
                return api::calls::ApiKeyAuth{cut_to_chars(text_member(scheme, "name").value_or(""), 256), "{{apiKey}}",
                                              in == "query" ? api::calls::KeyIn::query : api::calls::KeyIn::header};
            }
            if (type == "oauth2") {
                const auto& flows = member(scheme, "flows");
                const bool code = flows.is_object() && flows.contains("authorizationCode");
                // The authorization code flow is preferred when both are offered. A scheme that
                // has neither flow is passed over and the next one is tried.
                if (!code && !(flows.is_object() && flows.contains("clientCredentials"))) continue;
                const auto& flow = member(flows, code ? "authorizationCode" : "clientCredentials");
                note_env_variable(api, "clientId", false);
                note_env_variable(api, "clientSecret", true);
                std::string scopes;
                // For OAuth the requirement's value lists the scopes this call needs; they are
                // joined with single spaces, so ["read","write"] becomes "read write".
                if (it.value().is_array()) {
                    for (const auto& scope : it.value()) {
                        if (auto text = value_text(scope, 256)) scopes += (scopes.empty() ? "" : " ") + *text;
                    }
                }
                return api::calls::OAuth2Auth{
                    code ? api::calls::Grant::authorization_code : api::calls::Grant::client_credentials,
                    cut_to_chars(text_member(flow, "authorizationUrl").value_or(""), 2048),
                    cut_to_chars(text_member(flow, "tokenUrl").value_or(""), 2048),
                    "{{clientId}}",
                    "{{clientSecret}}",
                    cut_to_chars(scopes, 2048)};
            }
            if (type == "http" && http_scheme == "basic") {
                note_env_variable(api, "username", false);
                note_env_variable(api, "password", true);
                return api::calls::BasicAuth{"{{username}}", "{{password}}"};
            }
            if (type == "http" && http_scheme == "bearer") {
                note_env_variable(api, "token", true);
                return api::calls::BearerAuth{"{{token}}"};
            }
            // Reached by schemes that none of the branches above could use. The loop goes on, so a
            // later alternative may still give a sign-in.
            import_warn(api.im, fmt::format("Quenlo doesn't sign in with the {} scheme {}. Set those calls' auth by hand.",
                                            cut_to_chars(type, 64), name));
        }
    }
    return api::calls::InheritAuth{};
}

// The first example value the document gives for a parameter: its own, its first named one, then
// those of its schema. Nothing is made up from the type, and the caller uses a missing result to
// leave an optional parameter switched off.
std::optional<std::string> parameter_example_text(OpenApi& api, const Json& parameter) {
    auto& budget = api.im.budget;
    if (parameter.contains("example")) return value_string(budgeted_copy(budget, parameter["example"]));
    if (const auto& examples = member(parameter, "examples"); examples.is_object() && !examples.empty()) {
        const auto& first = json_pointer_resolve(api.document, examples.begin().value());
        if (first.is_object() && first.contains("value")) return value_string(budgeted_copy(budget, first["value"]));
    }
    const auto& schema = json_pointer_resolve(api.document, member(parameter, "schema"));
    for (std::string_view name : {"example", "default", "const"}) {
        // If the budget cuts the copy to null the result is empty text, not a missing example, so
        // the parameter still counts as having one.
        if (schema.is_object() && schema.contains(name)) return value_string(budgeted_copy(budget, schema[std::string(name)]));
    }
    if (const auto& list = member(schema, "enum"); list.is_array() && !list.empty()) {
        return value_string(budgeted_copy(budget, list[0]));
    }
    return std::nullopt;
}

// What an operation's parameters and security give its call, kept apart from the request so that
// it can be reused for a shared path item. `auth` is empty when the operation has no security of
// its own, and the call then keeps its default.
struct OperationParts {
    std::vector<CallPair> query, headers, path;
    std::optional<Auth> auth;
};

OperationParts operation_parts(OpenApi& api, const Json& path_item, const Json& operation) {
    std::vector<const Json*> parameters;
    // Name and place together identify a parameter: "id" in the query and "id" in the path are two
    // different ones.
    std::set<std::pair<std::string, std::string>> keys;
    auto key_of = [](const Json& p) {
        return std::pair{cut_to_chars(text_member(p, "name").value_or(""), 256), text_member(p, "in").value_or("")};
    };
    if (const auto& list = member(operation, "parameters"); list.is_array()) {
        for (const auto& item : list) {
            const auto& p = json_pointer_resolve(api.document, item);
            keys.insert(key_of(p));
            parameters.push_back(&p);
        }
    }
    if (const auto& list = member(path_item, "parameters"); list.is_array()) {
        for (const auto& item : list) {
            const auto& p = json_pointer_resolve(api.document, item);
            // The operation's own parameters were entered first, so one the path item declares
            // with the same name and place is not added. Reading the two lists in the other order
            // would let the shared one win.
            if (keys.insert(key_of(p)).second) parameters.push_back(&p);
        }
    }
    OperationParts parts;
    for (const auto* p : parameters) {
        auto name = cut_to_chars(text_member(*p, "name").value_or(""), 256);
        if (name.empty()) continue;
        auto example = parameter_example_text(api, *p);
        const auto& required = member(*p, "required");
        // A parameter starts switched on when it is required or has an example. The others are
        // still listed, but switched off, so the user sees them.
        const bool enabled = (required.is_boolean() && required.get<bool>()) || example.has_value();
        const auto in = text_member(*p, "in").value_or("");
        CallPair pair{name, example.value_or(""), enabled};
        // Path values become variables of the call, always on, because braced_path refers to them
        // by name. A cookie parameter matches no branch and is left out.
        if (in == "query") parts.query.push_back(std::move(pair));
        else if (in == "header") parts.headers.push_back(std::move(pair));
        else if (in == "path") parts.path.push_back({name, pair.value, true});
    }
    if (operation.is_object() && operation.contains("security")) parts.auth = security_auth(api, operation["security"]);
    return parts;
}

// Changes ASCII letters alone and doesn't depend on the locale, which is enough for comparing
// media types.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Chooses one of the content types an operation accepts and sets the body for it, with an example
// from the document or one built from the schema. It may also add a Content-Type header, so the
// request's headers must be in place before it runs.
void fill_body(OpenApi& api, const Json& operation, CallRequest& request) {
    auto& budget = api.im.budget;
    const auto& body = json_pointer_resolve(api.document, member(operation, "requestBody"));
    const auto& content = member(body, "content");
    if (!content.is_object()) return;
    // Each content type costs a node before the list is copied. If they don't all fit, the call
    // gets no body and the cut is noted.
    if (budget.example_nodes_left < content.size()) {
        budget.example_nodes_left = 0;
        budget.examples_cut = true;
        return;
    }
    budget.example_nodes_left -= content.size();
    struct Entry {
        std::string name, lower;
        const Json* media;
    };
    std::vector<Entry> entries;
    for (auto it = content.begin(); it != content.end(); ++it) {
        if (!text_name(it.key())) continue;
        auto name = cut_to_chars(it.key(), 128);
        entries.push_back({name, lower(name), &it.value()});
    }
    const Entry* chosen = nullptr;
    // The order is the preference: JSON, form fields, multipart, XML, then other text. "json" and
    // "xml" are looked for anywhere in the name, so "application/vnd.api+json" counts as JSON.
    const std::function<bool(const std::string&)> rules[] = {
        [](const std::string& t) { return t.find("json") != std::string::npos; },
        [](const std::string& t) { return t == "application/x-www-form-urlencoded"; },
        [](const std::string& t) { return t == "multipart/form-data"; },
        [](const std::string& t) { return t.find("xml") != std::string::npos; },
        [](const std::string& t) { return t.starts_with("text/"); },
    };
    for (const auto& rule : rules) {
        for (const auto& e : entries) {
            // The first rule with a match decides, and within it the first entry in the document.
            // With "text/plain" listed before "application/json", JSON is still chosen.
            if (!chosen && rule(e.lower)) chosen = &e;
        }
    }
    if (entries.empty()) return;
    // No rule matched, so the first type listed is used; it ends up as a text body below.
    if (!chosen) chosen = &entries.front();
    const Json& media = *chosen->media;
    Json example;
    // An example given for the media type comes first, then the first named one, and a schema is
    // worked out only when there is neither.
    if (media.is_object() && media.contains("example")) {
        example = budgeted_copy(budget, media["example"]);
    } else if (const auto& examples = member(media, "examples");
               examples.is_object() && !examples.empty() && json_pointer_resolve(api.document, examples.begin().value()).contains("value")) {
        example = budgeted_copy(budget, json_pointer_resolve(api.document, examples.begin().value())["value"]);
    } else if (budget.example_nodes_left != 0) {
        --budget.example_nodes_left;
        example = schema_example(api, member(media, "schema"), 0);
    } else {
        budget.examples_cut = true;
    }
    const auto& type = chosen->lower;
    auto pretty = [](const Json& value) {
        try {
            return value.dump(2, ' ', false, Json::error_handler_t::replace);
        } catch (const std::exception&) {
            return std::string();
        }
    };
    if (type.find("json") != std::string::npos) {
        // The header is added just for variants such as "application/problem+json", with the name
        // as the document spells it rather than in lower case.
        if (type != "application/json") request.headers.push_back(new_enabled_pair("Content-Type", chosen->name));
        std::string text;
        // Documents often give a JSON body as one string. If that string is itself JSON it is used
        // as it stands, so "{\"a\":1}" becomes the object; a string like hello isn't JSON and is
        // written with its quotes.
        if (example.is_string() && codec::parse_json(example.get<std::string>()).has_value()) text = example.get<std::string>();
        else text = pretty(example);
        request.body = api::calls::JsonBody{std::move(text)};
        return;
    }
    if (type == "multipart/form-data" || type == "application/x-www-form-urlencoded") {
        std::set<std::string> files;
        const auto& schema = json_pointer_resolve(api.document, member(media, "schema"));
        if (const auto& properties = member(schema, "properties"); properties.is_object() && type == "multipart/form-data") {
            // The properties are charged as a group before the walk. If they don't fit, no part is
            // recognised as a file, but the parts themselves are still made.
            if (budget.example_nodes_left < properties.size()) {
                budget.example_nodes_left = 0;
                budget.examples_cut = true;
            } else {
                budget.example_nodes_left -= properties.size();
                for (auto it = properties.begin(); it != properties.end(); ++it) {
                    auto format = schema_format(json_pointer_resolve(api.document, it.value()));
                    if (format == "binary" || format == "base64") files.insert(it.key());
                }
            }
        }
        if (type == "multipart/form-data") {
            api::calls::MultipartBody parts;
            if (example.is_object()) {
                for (auto it = example.begin(); it != example.end(); ++it) {
                    if (!text_name(it.key())) continue;
                    auto name = cut_to_chars(it.key(), 256);
                    // A part for a file gets an empty value and no file, which leaves the choice
                    // to the user; the others take their text from the example.
                    parts.parts.push_back({name, files.contains(name) ? "" : value_string(it.value()), std::nullopt, true});
                }
            }
            request.body = std::move(parts);
        } else {
            api::calls::FormBody form;
            if (example.is_object()) {
                for (auto it = example.begin(); it != example.end(); ++it) {
                    if (!text_name(it.key())) continue;
                    form.fields.push_back(new_enabled_pair(cut_to_chars(it.key(), 256), value_string(it.value())));
                }
            }
            request.body = std::move(form);
        }
        // Form and multipart bodies return without adding a Content-Type header; the types below
        // get one from the chosen entry.
        return;
    }
    request.headers.push_back(new_enabled_pair("Content-Type", chosen->name));
    // A string example is the body itself, without quotes, since this isn't JSON. Anything else
    // but null is written as indented JSON.
    std::string text = example.is_null() ? "" : example.is_string() ? example.get<std::string>() : pretty(example);
    if (type.find("xml") != std::string::npos) request.body = api::calls::XmlBody{std::move(text)};
    else request.body = api::calls::TextBody{std::move(text)};
}

// The folder a call belongs to: its first tag, or else the first path segment that isn't a
// parameter. "/{tenant}/pets/{id}" without tags gives "pets", and "/{id}" gives no folder.
// import_openapi asks twice, once to make the folders and once to place the calls, so the answer
// must depend on the arguments alone.
std::optional<std::string> folder_name(const Json& operation, const std::string& path) {
    if (const auto& tags = member(operation, "tags"); tags.is_array() && !tags.empty()) {
        if (auto tag = value_text(tags[0], 256); tag && !trim_unicode_space(*tag).empty()) return tag;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!segment.empty() && !segment.starts_with('{')) return cut_to_chars(segment, 256);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Doubles the braces of path parameters so that they read as variables: "/pets/{petId}/toys"
// becomes "{{baseUrl}}/pets/{{petId}}/toys". An opening brace without a close is copied as it is,
// along with the rest of the path.
std::string braced_path(const std::string& path) {
    std::string out = "{{baseUrl}}";
    std::size_t pos = 0;
    while (pos < path.size()) {
        auto open = path.find('{', pos);
        auto close = open == std::string::npos ? std::string::npos : path.find('}', open);
        if (close == std::string::npos) {
            out.append(path, pos);
            break;
        }
        out.append(path, pos, open - pos);
        out += "{{" + path.substr(open + 1, close - open - 1) + "}}";
        pos = close + 1;
    }
    return out;
}

// The address that baseUrl gets, from the first server, with server variables replaced by their
// defaults. For "/{version}/" with the default "v2" the loop yields "/v2/", the trailing slash
// goes, and as the address is relative the result is "{{site.url}}/v2".
std::string base_address(const Json& document) {
    const auto& servers = member(document, "servers");
    if (!servers.is_array() || servers.empty()) return "{{site.url}}";
    const auto& server = servers[0];
    const auto url = cut_to_chars(text_member(server, "url").value_or(""), 2048);
    const auto& variables = member(server, "variables");
    std::string out;
    std::size_t pos = 0;
    // Every default may be up to 2048 characters and a name may be repeated, so the size is
    // checked before each further piece.
    while (pos < url.size() && out.size() <= 8192) {
        auto open = url.find('{', pos);
        auto close = open == std::string::npos ? std::string::npos : url.find('}', open);
        if (close == std::string::npos) {
            out.append(url, pos);
            break;
        }
        out.append(url, pos, open - pos);
        const auto name = url.substr(open + 1, close - open - 1);
        const auto& variable = member(variables, name);
        std::optional<std::string> value;
        if (variables.is_object() && variables.contains(name)) {
            // A declared variable without a default becomes empty text. One that isn't declared at
            // all keeps its braces, so the user can see what is missing.
            value = variable.is_object() && variable.contains("default") ? value_text(variable["default"], 2048) : std::string();
        }
        if (value) out += *value;
        else out.append(url, open, close - open + 1);
        // The search goes on after the closing brace of the source, so braces inside a default are
        // not replaced in turn.
        pos = close + 1;
    }
    while (out.ends_with('/')) out.pop_back();
    out = cut_to_chars(out, 2048);
    if (!out.empty() && !out.starts_with('/')) return out;
    return "{{site.url}}" + out;
}

} // namespace

// Refuses what it can't read, then makes two passes over the paths. The first finds which folders
// are needed and in what order; the second builds the calls and places them. The warnings and the
// environment come last, because building the calls is what fills them.
Importing import_openapi(const Json& document) {
    if (document.contains("swagger")) {
        return std::unexpected(
            "This is Swagger 2.0. Quenlo imports OpenAPI 3.0 and 3.1: convert it to OpenAPI 3 first, then import that.");
    }
    // Read as any value rather than as text, since YAML without quotes gives the version as a
    // number: 3.1 becomes "3.1" and passes.
    const auto version = value_string(member(document, "openapi"));
    if (version.empty() || version[0] != '3') {
        return std::unexpected(fmt::format("This is OpenAPI {}. Quenlo imports OpenAPI 3.0 and 3.1.", version));
    }
    const auto& paths = member(document, "paths");
    if (!paths.is_object()) return std::unexpected("This OpenAPI file has no paths, so there are no calls in it.");
    OpenApi api{document, {}, {}};
    auto title = text_member(member(document, "info"), "title").value_or("");
    if (trim_unicode_space(title).empty()) title = "OpenAPI";
    // Worked out once and given to every folder, where calls without their own security inherit
    // it. Calls outside a folder get it directly further down.
    const Auth document_auth = document.contains("security") ? security_auth(api, document["security"]) : Auth{};
    std::vector<std::string> order;
    std::set<std::string> seen, used;
    if (const auto& tags = member(document, "tags"); tags.is_array()) {
        for (const auto& tag : tags) {
            const auto& name = member(tag, "name");
            if (name.is_array() || name.is_object() || !tag.is_object() || !tag.contains("name")) continue;
            auto text = value_text(name, 256).value_or("");
            // Declared tags set the folder order; `seen` keeps a repeated tag from appearing
            // twice.
            if (seen.insert(text).second) order.push_back(text);
        }
    }
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        const auto& item = json_pointer_resolve(document, it.value());
        for (auto method : methods) {
            if (!item.is_object() || !item.contains(method)) continue;
            if (auto folder = folder_name(item[std::string(method)], name_string(it.key()))) {
                // Folders that weren't declared as tags follow the declared ones, in the order the
                // paths first need them.
                if (seen.insert(*folder).second) order.push_back(*folder);
                used.insert(*folder);
            }
        }
    }
    std::map<std::string, std::string> folders;
    for (const auto& name : order) {
        // A tag that no operation uses gets no folder.
        if (!used.contains(name)) continue;
        auto key = import_add_folder(api.im, std::nullopt, name);
        import_set_folder_settings(api.im, key, document_auth, {}, {});
        folders[name] = key;
    }
    bool full = false;
    std::map<const Json*, OperationParts> shared;
    for (auto it = paths.begin(); it != paths.end() && !full; ++it) {
        const auto& item = json_pointer_resolve(document, it.value());
        const auto path = name_string(it.key());
        for (auto method : methods) {
            if (!item.is_object() || !item.contains(method)) continue;
            const auto& operation = item[std::string(method)];
            // A path item shared through $ref is worked out once: its examples, warnings and budget.
            OperationParts parts;
            // Equal addresses mean the path item stands here itself and wasn't reached through a
            // reference, so there is nothing to share. For the others the operation's address is
            // the key, the same for each path that refers to it.
            if (&item == &it.value()) {
                parts = operation_parts(api, item, operation);
            } else if (auto cached = shared.find(&operation); cached != shared.end()) {
                parts = cached->second;
            } else {
                parts = operation_parts(api, item, operation);
                shared.emplace(&operation, parts);
            }
            auto request = new_call_request(method, braced_path(path));
            request.params = std::move(parts.query);
            request.headers = std::move(parts.headers);
            request.vars = std::move(parts.path);
            // Without security of its own the call keeps the default that new_call_request gave
            // it.
            if (parts.auth) request.auth = *parts.auth;
            // This must come after the headers are assigned: it appends a Content-Type, which the
            // assignment would otherwise overwrite.
            fill_body(api, operation, request);
            const auto summary = cut_to_chars(text_member(operation, "summary").value_or(""), 1000);
            const auto description = cut_to_chars(text_member(operation, "description").value_or(""), 10000);
            request.docs = summary;
            if (!description.empty()) request.docs += (request.docs.empty() ? "" : "\n\n") + description;
            std::string name = summary;
            // The name falls back from the summary to the operationId and then to method and path,
            // as in "GET /pets/{id}".
            if (trim_unicode_space(name).empty()) {
                auto id = text_member(operation, "operationId").value_or("");
                name = !id.empty() ? cut_to_chars(id, 256) : ascii_upper(method) + " " + path;
            }
            std::optional<std::string> folder;
            // The first pass asked folder_name with the same operation and path, so the name is
            // already in the map and the lookup doesn't create an empty key.
            if (auto folder_of = folder_name(operation, path)) folder = folders[*folder_of];
            // With no folder to inherit from, the call has to carry the document's sign-in itself.
            if (!folder && std::holds_alternative<api::calls::InheritAuth>(request.auth)) request.auth = document_auth;
            if (!import_add_call(api.im, folder, name, std::move(request))) {
                // The flag ends the outer loop as well. The warnings and the environment below are
                // still offered to the import.
                full = true;
                break;
            }
        }
    }
    const auto& budget = api.im.budget;
    // Remembered places and the overflow together make the total, reported once here instead of
    // while the schemas are read.
    if (const auto skipped = budget.skipped_property_names.size() + budget.skipped_property_overflow; skipped == 1) {
        import_warn(api.im, "Skipped 1 property whose name isn't text.");
    } else if (skipped > 1) {
        import_warn(api.im, fmt::format("Skipped {} properties whose names aren't text.", skipped));
    }
    if (api.im.budget.examples_cut) {
        import_warn(api.im, "Some example bodies and values were cut short: their schemas make more than Quenlo builds "
                            "for one import. Fill in what's missing by hand.");
    }
    std::vector<EnvVar> vars{{"baseUrl", base_address(document), false}};
    // The sign-in variables were collected while the folders and calls were built, so the list is
    // complete only now. They follow baseUrl, which every call's address begins with.
    std::ranges::move(api.collected, std::back_inserter(vars));
    write_imported_environment(api.im, tidy_import_name(title, "OpenAPI"), std::move(vars));
    return finish_import_summary(api.im);
}

} // namespace wyvel::call_import
