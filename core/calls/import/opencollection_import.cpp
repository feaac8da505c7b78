// OpenCollection folders: a collection file, one YAML file per request, folder.yml files that name
// and order folders, and environments.

#include "core/calls/import/folder_files.hpp"
#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::call_import {
namespace {

// Takes the first name that is present, even if its value is null: with {"data", "text"}, an
// object holding a null data and a filled text gives the null. The static null lets a reference be
// returned when nothing matches or the value is no object.
const Json& first_of(const Json& value, std::initializer_list<std::string_view> names) {
    static const Json none;
    for (auto name : names) {
        if (value.is_object() && value.contains(name)) return value[std::string(name)];
    }
    return none;
}

// Either flag is enough to switch an item off, and only real booleans count. An item with neither
// flag, or with a string such as "true" in disabled, stays on.
bool switched_off(const Json& item) {
    const auto& disabled = member(item, "disabled");
    const auto& enabled = member(item, "enabled");
    return (disabled.is_boolean() && disabled.get<bool>()) || (enabled.is_boolean() && !enabled.get<bool>());
}

// A name that is present wins over key even when it is null, and a null name rejects the item. For
// the switch, disabled: true beats enabled; otherwise a boolean enabled decides, and with neither
// the pair is on.
std::optional<CallPair> read_imported_pair(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const Json* name = item.contains("name") ? &item["name"] : item.contains("key") ? &item["key"] : nullptr;
    if (!name || name->is_null()) return std::nullopt;
    const auto& disabled = member(item, "disabled");
    const auto& enabled = member(item, "enabled");
    bool on = true;
    if (disabled.is_boolean() && disabled.get<bool>()) on = false;
    else if (enabled.is_boolean()) on = enabled.get<bool>();
    return CallPair{json_value_text(*name), json_value_text(member(item, "value")), on};
}

// Accepts both shapes a file may use: a list of items, kept in file order with unreadable items
// skipped, or a plain name-to-value map, whose pairs are all enabled. Any other value gives an
// empty list.
std::vector<CallPair> pairs_of(const Json& value) {
    std::vector<CallPair> out;
    if (value.is_array()) {
        for (const auto& item : value) {
            if (auto pair = read_imported_pair(item)) out.push_back(std::move(*pair));
        }
    } else if (value.is_object()) {
        std::vector<std::string> names;
        for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
        // Sorting makes the result independent of the order in which the Json object hands out its
        // keys.
        std::ranges::sort(names);
        for (const auto& name : names) out.push_back(new_enabled_pair(name, json_value_text(value[name])));
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of non-ASCII text can be where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Turns an auth block into the matching Auth. A missing block, or one whose type is missing, empty
// or not a string, inherits. An unknown type inherits as well, but leaves a warning in im, so the
// import goes on without it.
Auth import_opencollection_auth(const Json& value, CallsImport& im) {
    if (value.is_string()) return value.get<std::string>() == "none" ? Auth{api::calls::NoAuth{}} : Auth{};
    if (!value.is_object()) return api::calls::InheritAuth{};
    // When type is present mode isn't consulted, even if type turns out not to be a string.
    const auto& kind_value = value.contains("type") ? value["type"] : member(value, "mode");
    if (!kind_value.is_string()) return api::calls::InheritAuth{};
    const auto kind = kind_value.get<std::string>();
    auto text = [&](std::initializer_list<std::string_view> names) { return json_value_text(first_of(value, names)); };
    if (kind.empty() || kind == "inherit") return api::calls::InheritAuth{};
    if (kind == "none") return api::calls::NoAuth{};
    if (kind == "basic") return api::calls::BasicAuth{text({"username"}), text({"password"})};
    if (kind == "bearer") return api::calls::BearerAuth{text({"token"})};
    if (kind == "apikey" || kind == "apiKey") {
        // Compares only the lower-cased start of placement, so "query" and "queryParams" both mean
        // the query. A missing or different placement means the header.
        return api::calls::ApiKeyAuth{text({"key"}), text({"value"}),
                                      lower(text({"placement"})).starts_with("query") ? api::calls::KeyIn::query : api::calls::KeyIn::header};
    }
    if (kind == "oauth2") {
        auto flow = value.contains("flow") ? text({"flow"}) : text({"grantType"});
        // Looks for either spelling anywhere in the flow text. Every other flow, an empty one
        // included, becomes authorization_code.
        const bool client = flow.find("client_credentials") != std::string::npos || flow.find("clientCredentials") != std::string::npos;
        return api::calls::OAuth2Auth{client ? api::calls::Grant::client_credentials : api::calls::Grant::authorization_code,
                                      text({"authorizationUrl", "authorization_url"}),
                                      text({"accessTokenUrl", "access_token_url", "tokenUrl"}),
                                      text({"clientId", "client_id"}),
                                      text({"clientSecret", "client_secret"}),
                                      text({"scope"})};
    }
    // The type comes straight from the file, so it is cut to 64 characters to keep the message
    // short.
    import_warn(im, fmt::format("Quenlo doesn't sign in with {} auth, so calls that use it were imported without it. Set "
                                "their auth by hand.",
                                cut_to_chars(kind, 64)));
    return api::calls::InheritAuth{};
}

// Sets what calls under a folder can inherit. Used for the collection file with the root key and
// for each folder.yml with that folder's key, so the folder must have been added to im first.
void import_opencollection_defaults(const Json& document, const std::string& key, CallsImport& im) {
    const auto& settings = first_of(document, {"request", "http"});
    if (settings.is_null()) {
        import_set_folder_settings(im, key, api::calls::InheritAuth{}, {}, {});
        return;
    }
    import_set_folder_settings(im, key, import_opencollection_auth(member(settings, "auth"), im), pairs_of(member(settings, "headers")),
                               pairs_of(member(settings, "variables")));
}

// Gives 0 for anything that isn't an integer, such as 1.5 or "2". An unsigned value above
// INT64_MAX also gives 0, because converting it would yield a negative number and sort the item to
// the front.
std::int64_t seq_of(const Json& value) { return value.is_number_integer() ? (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX ? 0 : value.get<std::int64_t>()) : 0; }

// One part per element, whatever it holds.
std::vector<api::calls::CallPart> read_opencollection_parts(const Json& list) {
    std::vector<api::calls::CallPart> parts;
    parts.reserve(list.size());
    for (const auto& item : list) {
        api::calls::CallPart part;
        part.name = json_value_text(member(item, "name"));
        if (text_member(item, "type") == "file") {
            const auto& value = member(item, "value");
            // A file part may list several paths, but a part holds one, so ["a.png", "b.png"]
            // gives "a.png" and an empty list gives an empty path.
            part.file = value.is_array() ? (value.empty() ? "" : json_value_text(value[0])) : json_value_text(value);
        } else {
            part.value = json_value_text(member(item, "value"));
        }
        part.enabled = !switched_off(item);
        parts.push_back(std::move(part));
    }
    return parts;
}

// Picks the body kind by type, or by mode when type is absent, and takes the content from the
// first of several keys that is present. An unknown or missing type gives no body, even when there
// is content.
Body body_of(const Json& body) {
    using namespace api::calls;
    if (!body.is_object()) return NoBody{};
    auto type_value = body.contains("type") ? body["type"] : member(body, "mode");
    const auto type = type_value.is_string() ? type_value.get<std::string>() : "";
    const Json& data = first_of(body, {"data", "content", "text", "json"});
    const auto text = json_value_text(data);
    if (type == "json") return JsonBody{text};
    if (type == "text") return TextBody{text};
    if (type == "xml") return XmlBody{text};
    if (type == "form" || type == "form-urlencoded" || type == "formUrlEncoded") return FormBody{pairs_of(data)};
    if (type == "multipart" || type == "multipart-form" || type == "multipartForm") {
        MultipartBody parts;
        // A multipart body whose data isn't a list is kept as a multipart body without parts.
        if (data.is_array()) parts.parts = read_opencollection_parts(data);
        return parts;
    }
    if (type == "graphql") {
        // The query and its variables may sit together in an object under data. Otherwise the
        // whole content is taken as the query, with empty variables.
        if (data.is_object() && data.contains("query")) return GraphqlBody{json_value_text(data["query"]), json_value_text(member(data, "variables"))};
        return GraphqlBody{text, ""};
    }
    if (type == "file") {
        if (data.is_null()) return NoBody{};
        if (!data.is_array()) return FileBody{text};
        // Returns at the first entry that is switched on, since a file body holds one path. With
        // a.bin disabled and b.bin after it, b.bin is used; when all are off there is no body.
        for (const auto& item : data) {
            if (switched_off(item)) continue;
            const auto& path = first_of(item, {"filePath", "path", "value"});
            // first_of gives null both for a missing key and for a key holding null, so the keys
            // are checked again. Only an entry with none of them ends in no body.
            if (path.is_null() && !(item.is_object() && (item.contains("filePath") || item.contains("path") || item.contains("value")))) return NoBody{};
            return FileBody{json_value_text(path)};
        }
        return NoBody{};
    }
    return NoBody{};
}

// The files of a folder share one alias budget, so that aliases can't expand the folder as a whole
// past what one file may.
std::optional<Json> read_file(const std::filesystem::path& folder, const std::string& path, std::uint64_t& counter,
                              codec::YamlBudget& budget, std::string& refusal) {
    // The counter and the budget belong to the caller and carry over from file to file within one
    // import. On failure the result is empty and refusal holds the message to show, so callers
    // must check the result before using it.
    auto text = read_import_file(folder, path, counter);
    if (!text) {
        refusal = text.error();
        return std::nullopt;
    }
    auto document = read_yaml_document(*text, &budget);
    if (!document) {
        refusal = fmt::format("{} can't be imported: {}. Fix the file, then import the folder again.", path, document.error());
        return std::nullopt;
    }
    return std::move(*document);
}

bool is_yaml(const std::string& path) { return path.ends_with(".yml") || path.ends_with(".yaml"); }

std::string file_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c.yml" gives "a/b", and a path without a slash gives an empty string, which stands for the
// top level.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Builds one request from a parsed file. An empty result means that the document has no http or
// request object with a url; the folder import skips such files without a warning.
std::optional<OpenCollectionRequest> import_opencollection_request(const Json& document, CallsImport& im) {
    const auto& http = first_of(document, {"http", "request"});
    if (!http.is_object() || !http.contains("url")) return std::nullopt;
    // A null info is no info: meta may still name and order the request.
    const auto& settings = member(document, "info").is_null() ? member(document, "meta") : member(document, "info");
    auto method = http.contains("method") ? json_value_text(http["method"]) : "GET";
    std::vector<std::string> names;
    // Fills names with the path parameters found in the url, so it must run before the loop that
    // gives each of them a variable.
    auto url = convert_url_path_params(json_value_text(http["url"]), names);
    OpenCollectionRequest out;
    auto& call = out.request;
    call = new_call_request(method, std::move(url));
    call.headers = pairs_of(member(http, "headers"));
    std::vector<std::pair<std::string, std::string>> path_params;
    if (const auto& params = member(http, "params"); params.is_array()) {
        for (const auto& item : params) {
            auto name = json_value_text(member(item, "name"));
            auto value = json_value_text(member(item, "value"));
            // Path values are set aside for the loop below, while switched-off params are added to
            // the call. An enabled query param isn't added here, so the request has it only if the
            // url text holds it.
            if (text_member(item, "type") == "path") path_params.emplace_back(name, value);
            else if (switched_off(item)) call.params.push_back({name, value, false});
        }
    }
    // Follows the names in the url, not the params list: a name without a value still gets an
    // empty variable, a path param the url doesn't use is dropped, and the first of two equal
    // names wins.
    for (const auto& name : names) {
        std::string value;
        for (const auto& [n, v] : path_params) {
            if (n == name) {
                value = v;
                break;
            }
        }
        call.vars.push_back(new_enabled_pair(name, value));
    }
    call.body = body_of(member(http, "body"));
    call.auth = import_opencollection_auth(member(http, "auth"), im);
    const auto& runtime = member(document, "runtime");
    if (const auto& variables = member(runtime, "variables"); variables.is_array()) {
        for (const auto& item : variables) {
            auto name = json_value_text(member(item, "name"));
            auto value = json_value_text(member(item, "value"));
            if (name.empty()) continue;
            const bool on = !switched_off(item);
            // A variable set from the response can't have a value before sending, so it becomes a
            // capture instead of a request variable.
            if (text_member(item, "scope") == "response" || text_member(item, "type") == "post-response") {
                // The value is tried as a body path first, then as a header. If neither fits, the
                // variable is left out with a warning.
                if (auto path = bru_body_path(value)) call.captures.push_back({api::calls::JsonCapture{*path}, name, on});
                else if (auto header = bru_header_name(value)) call.captures.push_back({api::calls::HeaderCapture{*header}, name, on});
                else {
                    import_warn(im, fmt::format("The post-response variable {} reads {}, which Quenlo can't keep. Keep a value "
                                                "from the body or a header instead.",
                                                name, value));
                }
            } else {
                call.vars.push_back({name, value, on});
            }
        }
    }
    if (const auto& assertions = member(runtime, "assertions"); assertions.is_array()) {
        for (const auto& item : assertions) {
            // Joins operator and value into one text, so "eq" and 200 become "eq 200". Trimming
            // removes the space left over when either side is empty.
            auto check = trimmed(text_member(item, "operator").value_or("") + " " + json_value_text(member(item, "value")));
            if (auto made = bru_assert_check(text_member(item, "expression").value_or(""), check, !switched_off(item), im)) {
                call.checks.push_back(std::move(*made));
            }
        }
    }
    // Checks that the key is present, because an absent one must stay silent. An empty list is
    // silent too; anything else warns.
    if (const auto& scripts = member(runtime, "scripts"); runtime.is_object() && runtime.contains("scripts") &&
                                                          !(scripts.is_array() && scripts.empty())) {
        import_warn(im, "Scripts and tests were left out: Quenlo doesn't run them. Use checks and kept values instead.");
    }
    const auto& docs = member(document, "docs");
    call.docs = docs.is_string() ? docs.get<std::string>() : text_member(docs, "content").value_or("");
    // Runs once url, headers, variables, body, auth and docs are in place, so that the scan gets
    // the finished call.
    scan_request_dynamic_vars(call);
    const auto& own = member(settings, "name");
    // The name may still be empty here; the folder import then falls back to the file's own name.
    out.name = !own.is_null() ? json_value_text(own) : json_value_text(member(document, "name"));
    out.seq = seq_of(member(settings, "seq"));
    return out;
}

// Works in passes that build on each other: the collection file gives the root, the folder tree is
// collected and added, then requests are placed in it, and environments come last. Any file that
// can't be read or parsed ends the whole import with its refusal. The paths in files are relative
// to folder and use '/'.
Importing import_opencollection_folder(const std::filesystem::path& folder, const std::vector<std::string>& files) {
    std::uint64_t counter = 0;
    codec::YamlBudget budget;
    std::string refusal;
    // The binary search needs files to be sorted. If both spellings exist, the .yml one is the
    // collection file.
    const std::string collection_file = std::ranges::binary_search(files, std::string("opencollection.yml")) ? "opencollection.yml"
                                                                                                            : "opencollection.yaml";
    auto collection = read_file(folder, collection_file, counter, budget, refusal);
    if (!collection) return std::unexpected(refusal);
    const auto& info = member(*collection, "info");
    const auto& title = info.is_object() && info.contains("name") ? info["name"] : member(*collection, "name");
    // A title that is blank or not a string falls back to the folder's name. That name is empty
    // for a path ending in a slash, hence the last fallback.
    std::string name = title.is_string() && !trim_unicode_space(title.get_ref<const std::string&>()).empty() ? title.get<std::string>() : "";
    if (name.empty()) name = utf8_lossy(folder.filename().string());
    if (name.empty()) name = "Collection";
    CallsImport im;
    const auto root = import_add_folder(im, std::nullopt, name);
    import_opencollection_defaults(*collection, root, im);
    // A folder found on the way. It carries the last segment of its path as name and a seq of 0
    // until a folder.yml says otherwise; document stays empty without one.
    struct Entry {
        std::string name;
        std::int64_t seq = 0;
        std::optional<Json> document;
    };
    std::map<std::string, Entry> table;
    for (const auto& path : files) {
        // Top-level files have no folder to record, and environments aren't call folders. A
        // directory with no YAML file in or below it therefore gets no folder.
        if (!is_yaml(path) || path.find('/') == std::string::npos || path.starts_with("environments/")) continue;
        const auto dir = parent_of(path);
        // Walks every prefix of the directory, so that parents without files of their own exist
        // too: "a/b/c" adds "a", then "a/b", then "a/b/c", where no further slash is found and the
        // loop stops.
        for (std::size_t slash = 0; slash != std::string::npos;) {
            slash = dir.find('/', slash ? slash + 1 : 0);
            auto prefix = slash == std::string::npos ? dir : dir.substr(0, slash);
            // try_emplace leaves an existing entry alone; overwriting would lose the name and seq
            // that an earlier folder.yml has set.
            table.try_emplace(prefix, Entry{file_name(prefix), 0, std::nullopt});
            if (slash == std::string::npos) break;
        }
        const auto leaf = file_name(path);
        if (leaf == "folder.yml" || leaf == "folder.yaml") {
            auto document = read_file(folder, path, counter, budget, refusal);
            if (!document) return std::unexpected(refusal);
            // The loop above has already added this directory, so the entry keeps its default name
            // when the file gives none.
            auto& entry = table[dir];
            if (const auto& n = at_pointer(*document, "/info/name"); n.is_string()) entry.name = n.get<std::string>();
            entry.seq = seq_of(at_pointer(*document, "/info/seq"));
            entry.document = std::move(*document);
        }
    }
    std::vector<std::string> order;
    for (const auto& [path, entry] : table) order.push_back(path);
    // Depth comes first so that each parent is added before its children, whatever their seq: "b"
    // with seq 1 and "a" with seq 2 come before "a/c" with seq 0. Seq orders folders of equal
    // depth, and the path settles ties.
    std::ranges::stable_sort(order, [&](const std::string& a, const std::string& b) {
        return std::tuple(std::ranges::count(a, '/'), table[a].seq, a) < std::tuple(std::ranges::count(b, '/'), table[b].seq, b);
    });
    // Maps a folder's path to the key it got in im. Both the child folders and the requests below
    // find their parent through it.
    std::map<std::string, std::string> keys;
    for (const auto& path : order) {
        auto parent = keys.find(parent_of(path));
        auto key = import_add_folder(im, path.find('/') == std::string::npos || parent == keys.end() ? root : parent->second, table[path].name);
        if (table[path].document) import_opencollection_defaults(*table[path].document, key, im);
        keys[path] = key;
    }
    // A request waiting to be added. They are collected first because their order depends on the
    // seq of files not yet read. An empty folder means the root.
    struct Built {
        std::optional<std::string> folder;
        std::int64_t seq;
        std::string name;
        CallRequest request;
    };
    std::vector<Built> built;
    for (const auto& path : files) {
        const auto leaf = file_name(path);
        if (!is_yaml(path) || path.starts_with("environments/") || leaf == "folder.yml" || leaf == "folder.yaml" || path == collection_file) continue;
        auto document = read_file(folder, path, counter, budget, refusal);
        if (!document) return std::unexpected(refusal);
        auto request = import_opencollection_request(*document, im);
        // YAML files that hold no request are passed over, so other documents in the folder don't
        // stop the import.
        if (!request) continue;
        std::optional<std::string> key;
        if (auto found = keys.find(parent_of(path)); found != keys.end() && path.find('/') != std::string::npos) key = found->second;
        auto call_name = !request->name.empty() ? request->name : file_stem(leaf).value_or("");
        built.push_back({key, request->seq, std::move(call_name), std::move(request->request)});
    }
    // Brings the requests of one folder together, root ones first, and orders them by seq. The
    // stable sort keeps equal seq values in file order, and a request without a seq counts as 0,
    // ahead of 1 and up.
    std::ranges::stable_sort(built, [](const Built& a, const Built& b) {
        return std::tuple(a.folder.has_value(), a.folder.value_or(""), a.seq) < std::tuple(b.folder.has_value(), b.folder.value_or(""), b.seq);
    });
    for (auto& call : built) import_add_call(im, call.folder ? call.folder : root, call.name, std::move(call.request));
    // Remembered across all environments so that the warning appears once, however many secrets
    // there are.
    bool secret = false;
    for (const auto& path : files) {
        if (!path.starts_with("environments/") || !is_yaml(path)) continue;
        auto document = read_file(folder, path, counter, budget, refusal);
        if (!document) return std::unexpected(refusal);
        std::vector<EnvVar> vars;
        if (const auto& list = first_of(*document, {"variables", "vars"}); list.is_array()) {
            for (const auto& item : list) {
                // A variable that is switched off is dropped here, not kept in a disabled state.
                if (switched_off(item) || !item.is_object() || !item.contains("name")) continue;
                const auto& flag = member(item, "secret");
                if (flag.is_boolean() && flag.get<bool>()) {
                    secret = true;
                    // Any value the file holds for a secret is ignored. The entry stays, empty and
                    // marked as secret, so that the user has a place to fill it in.
                    vars.push_back({json_value_text(item["name"]), "", true});
                } else {
                    vars.push_back({json_value_text(item["name"]), json_value_text(member(item, "value")), false});
                }
            }
        }
        auto env_name = json_value_text(member(*document, "name"));
        write_imported_environment(im, env_name.empty() ? file_stem(file_name(path)).value_or("") : env_name, std::move(vars));
    }
    if (secret) import_warn(im, "Secret values weren't imported. Fill them in under the environment.");
    // Comes last so that the summary is made with all calls, environments and warnings already in
    // im.
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
