// Postman collections (v2.0 and v2.1) and environments.

#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

namespace wyvel::call_import {
namespace {

// Shared by requests, folders and the collection itself, so the wording is the same wherever
// scripts turn up.
const std::string scripts_warning = "Scripts were left out: Quenlo doesn't run them. Use checks and kept values instead.";

// Looks for script text that holds more than white space, in either shape that exec may take: one
// string, or an array of lines. An event whose exec is [""] counts as having no script, so it
// raises no warning.
bool has_postman_scripts(const Json& item) {
    const auto& events = member(item, "event");
    if (!events.is_array()) return false;
    auto non_blank = [](const Json& v) { return v.is_string() && !trim_unicode_space(v.get_ref<const std::string&>()).empty(); };
    for (const auto& event : events) {
        const auto& exec = at_pointer(event, "/script/exec");
        if (non_blank(exec)) return true;
        if (exec.is_array()) {
            for (const auto& line : exec) {
                if (non_blank(line)) return true;
            }
        }
    }
    return false;
}

// Postman's key and value lists (queries, headers, forms, variables): keyless entries are skipped.
std::vector<CallPair> key_values(const Json& list) {
    // Entry order is kept and repeated keys all stay, as both can matter in a query or a form.
    std::vector<CallPair> out;
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        const auto& key = member(entry, "key");
        if (!key.is_string() || key.get_ref<const std::string&>().empty()) continue;
        // Only a real boolean true switches an entry off. A missing flag, or the text "true",
        // leaves it enabled.
        const auto& disabled = member(entry, "disabled");
        // A value needn't be a string: the number 5 becomes "5", and null becomes an empty text.
        out.push_back({key.get<std::string>(), scan_dynamic_vars(json_value_text(member(entry, "value"))),
                       !(disabled.is_boolean() && disabled.get<bool>())});
    }
    return out;
}

// Reads one auth setting from either layout: an array of key and value entries, or a plain object
// with one member per setting. In an array the first matching key wins. A setting that isn't there
// gives an empty text, so callers can't tell it from one left blank.
std::string auth_param(const Json& params, std::string_view name) {
    if (params.is_array()) {
        for (const auto& entry : params) {
            const auto& key = member(entry, "key");
            if (key.is_string() && key.get_ref<const std::string&>() == name) return json_value_text(member(entry, "value"));
        }
        return {};
    }
    return json_value_text(member(params, name));
}

// Turns an auth object into one of our auth kinds. The type also names the member that holds the
// settings: with {"type": "bearer", "bearer": [...]}, params is the inner list. Auth that is
// absent or has no type means inherit, which differs from an explicit "noauth".
Auth import_postman_auth(const Json& auth, CallsImport& im) {
    const auto& type_value = member(auth, "type");
    if (!auth.is_object() || !type_value.is_string()) return api::calls::InheritAuth{};
    const auto& type = type_value.get_ref<const std::string&>();
    const auto& params = member(auth, type);
    // Handled here so that an empty or "inherit" type doesn't fall through to the warning at the
    // end.
    if (type.empty() || type == "inherit") return api::calls::InheritAuth{};
    if (type == "noauth") return api::calls::NoAuth{};
    if (type == "basic") return api::calls::BasicAuth{auth_param(params, "username"), auth_param(params, "password")};
    if (type == "bearer") return api::calls::BearerAuth{auth_param(params, "token")};
    // The key goes in the header unless "in" is exactly "query", so a missing "in" also means
    // header.
    if (type == "apikey") {
        return api::calls::ApiKeyAuth{auth_param(params, "key"), auth_param(params, "value"),
                                      auth_param(params, "in") == "query" ? api::calls::KeyIn::query : api::calls::KeyIn::header};
    }
    // Any grant other than client_credentials, a missing one included, becomes the authorization
    // code grant.
    if (type == "oauth2") {
        return api::calls::OAuth2Auth{auth_param(params, "grant_type") == "client_credentials"
                                          ? api::calls::Grant::client_credentials
                                          : api::calls::Grant::authorization_code,
                                      auth_param(params, "authUrl"),      auth_param(params, "accessTokenUrl"),
                                      auth_param(params, "clientId"),     auth_param(params, "clientSecret"),
                                      auth_param(params, "scope")};
    }
    // The type is free text from the imported file, so it is cut short before it goes into the
    // message.
    import_warn(im, fmt::format("Quenlo doesn't sign in with {} auth, so calls that use it were imported without it. Set "
                                "their auth by hand.",
                                cut_to_chars(type, 65)));
    return api::calls::InheritAuth{};
}

// Reads a URL part that may be one string or a list of pieces: ["api", "example", "com"] with "."
// gives "api.example.com". A string comes back as it is, and anything else gives an empty text.
std::string joined(const Json& value, std::string_view separator) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    if (!value.is_array()) return out;
    for (const auto& part : value) {
        // A trailing empty piece still adds its separator, so the path ["users", ""] becomes
        // "users/" and keeps its final slash.
        if (!out.empty()) out += separator;
        out += json_value_text(part);
    }
    return out;
}

// Builds one call from an item. Order matters in two places: headers are read before the body,
// because a raw body may need the content type, and the scan for dynamic variables comes after
// both.
CallRequest import_postman_request(const Json& item, CallsImport& im) {
    const auto& request = member(item, "request");
    // In the short form the request is just a URL, with no method, headers or body to read.
    if (request.is_string()) return new_call_request("GET", request.get<std::string>());
    auto method = text_member(request, "method").value_or("");
    if (method.empty()) method = "GET";
    const auto& url_value = member(request, "url");
    std::string url;
    std::vector<CallPair> params, variables;
    if (url_value.is_string()) {
        url = url_value.get<std::string>();
    } else if (url_value.is_object()) {
        if (auto raw = text_member(url_value, "raw"); raw && !raw->empty()) {
            url = *raw;
        } else {
            if (auto protocol = text_member(url_value, "protocol"); protocol && !protocol->empty()) url = *protocol + "://";
            url += joined(member(url_value, "host"), ".");
            if (auto path = joined(member(url_value, "path"), "/"); !path.empty()) url += "/" + path;
            std::string query;
            for (const auto& pair : key_values(member(url_value, "query"))) {
                // Disabled pairs stay out of the URL text; the loop after this block picks them
                // up.
                if (pair.enabled) query += (query.empty() ? "" : "&") + pair.name + "=" + pair.value;
            }
            if (!query.empty()) url += "?" + query;
        }
        // Enabled pairs are already in the URL, so adding them here would send them twice.
        // Disabled ones become params so that the user can still switch them on.
        for (auto& pair : key_values(member(url_value, "query"))) {
            if (!pair.enabled) params.push_back(std::move(pair));
        }
        // These hold the values for ":name" segments in the path. A URL given as plain text has no
        // such list, so its names get empty values below.
        variables = key_values(member(url_value, "variable"));
    }
    std::vector<std::string> names;
    // Fills names as it rewrites, so it has to run before the loop below: "/users/:id" becomes
    // "/users/{{id}}" and names gets "id".
    auto converted = convert_url_path_params(url, names);
    auto call = new_call_request(method, std::move(converted));
    call.params = std::move(params);
    // Each name found in the path gets a var, even when the collection gives no value for it, so
    // that no placeholder is left without an entry.
    for (const auto& name : names) {
        std::string value;
        for (const auto& v : variables) {
            if (v.name == name) {
                value = v.value;
                break;
            }
        }
        call.vars.push_back(new_enabled_pair(name, value));
    }
    const auto& headers = member(request, "header");
    if (headers.is_array()) {
        // The list form can carry disabled headers; the text form below can't, so all of its
        // headers come in enabled.
        call.headers = key_values(headers);
    } else if (headers.is_string()) {
        const auto& text = headers.get_ref<const std::string&>();
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            auto line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Splits at the first colon only, so "Host: example.com:80" keeps "example.com:80" as
            // its value. A line without a colon is skipped.
            if (auto colon = line.find(':'); colon != std::string_view::npos) {
                call.headers.push_back(new_enabled_pair(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))));
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    const auto& body = member(request, "body");
    const auto& disabled = member(body, "disabled");
    const auto mode = text_member(body, "mode").value_or("");
    // A disabled or missing body leaves the call with the body that new_call_request gave it.
    if (body.is_object() && !(disabled.is_boolean() && disabled.get<bool>())) {
        if (mode == "raw") {
            auto text = text_member(body, "raw").value_or("");
            const auto language = at_pointer(body, "/options/raw/language");
            const auto lang = language.is_string() ? language.get<std::string>() : "";
            // A language set on the raw body decides its kind. Without a known one, the enabled
            // Content-Type header decides, and failing that the look of the text.
            if (lang == "json") call.body = api::calls::JsonBody{std::move(text)};
            else if (lang == "xml") call.body = api::calls::XmlBody{std::move(text)};
            else if (lang == "text" || lang == "html" || lang == "javascript") call.body = api::calls::TextBody{std::move(text)};
            else call.body = body_kind_of_content(enabled_pair_value(call.headers, "content-type"), std::move(text));
        } else if (mode == "file") {
            call.body = api::calls::FileBody{json_value_text(at_pointer(body, "/file/src"))};
        } else if (mode == "graphql") {
            // Variables may be stored as text or as a JSON object; json_value_text keeps the first
            // as it is and writes the second out as JSON.
            call.body = api::calls::GraphqlBody{json_value_text(at_pointer(body, "/graphql/query")),
                                                json_value_text(at_pointer(body, "/graphql/variables"))};
        } else if (mode == "formdata") {
            api::calls::MultipartBody parts;
            if (const auto& list = member(body, "formdata"); list.is_array()) {
                for (const auto& entry : list) {
                    api::calls::CallPart part;
                    part.name = text_member(entry, "key").value_or("");
                    // A part with no type compares unequal to "file", so it is read as a plain
                    // value.
                    if (text_member(entry, "type") == "file") {
                        const auto& src = member(entry, "src");
                        // The source is one path or a list of paths. A part holds a single file,
                        // so a list gives its first entry, and null or an empty list gives an
                        // empty path.
                        part.file = src.is_array() ? (src.empty() ? "" : json_value_text(src[0])) : json_value_text(src);
                    } else {
                        part.value = json_value_text(member(entry, "value"));
                    }
                    const auto& off = member(entry, "disabled");
                    part.enabled = !(off.is_boolean() && off.get<bool>());
                    parts.parts.push_back(std::move(part));
                }
            }
            call.body = std::move(parts);
        } else if (mode == "urlencoded") {
            call.body = api::calls::FormBody{key_values(member(body, "urlencoded"))};
        }
    }
    call.auth = import_postman_auth(member(request, "auth"), im);
    const auto& description = member(request, "description");
    // A description is either plain text or an object with the text under "content".
    if (description.is_string()) call.docs = description.get<std::string>();
    else call.docs = text_member(description, "content").value_or("");
    if (has_postman_scripts(item)) import_warn(im, scripts_warning);
    // Runs once the URL, params, headers and body are in place. Some values were already scanned
    // by key_values, but a second pass changes nothing: {{$uuid}} maps to itself and {{$now}}
    // isn't matched.
    scan_request_dynamic_vars(call);
    return call;
}

// Walks a list of items, adding folders and calls under parent and calling itself for each
// folder's own list. The collection starts it at depth 0.
void import_postman_items(const Json& items, const FolderKey& parent, int depth, CallsImport& im) {
    if (!items.is_array()) return;
    // Bounds the recursion on deeply nested input. The folder that holds the refused list has
    // already been added by then, so it stays, without its contents.
    if (depth > 32) {
        import_warn(im, "Folders nested more than 32 deep were left out.");
        return;
    }
    for (const auto& item : items) {
        // Having an "item" member is what makes an entry a folder, and it wins over "request".
        // Entries with neither are skipped.
        if (item.is_object() && item.contains("item")) {
            // The folder is added before its contents because they need its key as their parent.
            auto key = import_add_folder(im, parent, text_member(item, "name").value_or(""));
            auto auth = import_postman_auth(member(item, "auth"), im);
            auto vars = key_values(member(item, "variable"));
            if (has_postman_scripts(item)) import_warn(im, scripts_warning);
            import_set_folder_settings(im, key, std::move(auth), {}, std::move(vars));
            // The const operator[] requires the key to exist, which the contains check above
            // ensures.
            import_postman_items(item["item"], key, depth + 1, im);
        } else if (item.is_object() && item.contains("request")) {
            import_add_call(im, parent, text_member(item, "name").value_or(""), import_postman_request(item, im));
        }
    }
}

} // namespace

// Accepts a document in two ways. With a Postman schema or id, any "item" member is enough;
// without either mark, "info" must be present and "item" must be an array.
bool is_postman_collection(const Json& document) {
    const auto& schema = at_pointer(document, "/info/schema");
    const bool marked = (schema.is_string() && schema.get_ref<const std::string&>().find("getpostman.com") != std::string::npos) ||
                        (document.is_object() && document.contains(Json::json_pointer("/info/_postman_id")));
    if (document.is_object() && document.contains("item") && marked) return true;
    return document.is_object() && document.contains("info") && member(document, "item").is_array();
}

Importing import_postman_collection(const Json& document) {
    const auto& schema = at_pointer(document, "/info/schema");
    // Version 1 is refused before anything is built, with a message that tells the user how to get
    // a file that works.
    if (schema.is_string() && schema.get_ref<const std::string&>().find("v1.") != std::string::npos) {
        return std::unexpected("This is a Postman v1 collection. Export it from Postman as Collection v2.1, then import that.");
    }
    CallsImport im;
    const auto& name = at_pointer(document, "/info/name");
    // The whole collection goes into one top folder, which gives its own auth and variables a
    // place to live, just as for a nested folder.
    auto top = import_add_folder(im, std::nullopt, name.is_string() ? name.get<std::string>() : "Postman");
    auto auth = import_postman_auth(member(document, "auth"), im);
    auto vars = key_values(member(document, "variable"));
    if (has_postman_scripts(document)) import_warn(im, scripts_warning);
    import_set_folder_settings(im, top, std::move(auth), {}, std::move(vars));
    import_postman_items(member(document, "item"), top, 0, im);
    return finish_import_summary(im);
}

// Builds one environment from the "values" list. Unlike key_values, it drops disabled entries
// instead of keeping them switched off, and it leaves dynamic variables in the values as they
// stand.
Importing import_postman_environment(const Json& document) {
    CallsImport im;
    std::vector<EnvVar> vars;
    bool secret_seen = false;
    if (const auto& values = member(document, "values"); values.is_array()) {
        for (const auto& entry : values) {
            const auto& enabled = member(entry, "enabled");
            // An entry without an "enabled" flag counts as enabled.
            if (enabled.is_boolean() && !enabled.get<bool>()) continue;
            const auto& key = member(entry, "key");
            if (!key.is_string() || key.get_ref<const std::string&>().empty()) continue;
            // A secret keeps its name and its secret mark but not its value, so the user sees
            // which ones to fill in.
            if (text_member(entry, "type") == "secret") {
                secret_seen = true;
                vars.push_back({key.get<std::string>(), "", true});
            } else {
                vars.push_back({key.get<std::string>(), json_value_text(member(entry, "value")), false});
            }
        }
    }
    // Warned about after the loop, so many secrets still give one message.
    if (secret_seen) import_warn(im, "Secret values weren't imported. Fill them in under the environment.");
    write_imported_environment(im, text_member(document, "name").value_or("Postman"), std::move(vars));
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
