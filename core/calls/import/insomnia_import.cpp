// Insomnia's JSON export (format 4): a flat list of typed resources that point at their parents,
// and the collection export (format 5), whose folders nest.

#include "core/calls/import/importers.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace wyvel::call_import {
namespace {

// What variable flattening left out, passed by reference through one whole import. `skipped`
// counts variables under names that are too long. `over_allowance`, once set, makes every later
// import_insomnia_env return nothing, so it is one switch for folders and environments alike.
// finish_tally turns both into warnings at the end.
struct Tally {
    std::uint64_t skipped = 0;
    bool over_allowance = false;
};

// When text_member gives nothing the result is "", so code that must tell a missing parentId from
// an empty one also asks `contains`.
std::string text_of(const Json& value, std::string_view name) { return text_member(value, name).value_or(""); }

std::size_t past_blanks(std::string_view text, std::size_t at) {
    while (auto n = unicode_space_at(text, at)) at += n;
    return at;
}

// The characters a reference name may hold. The dot keeps a name such as "db.host" whole, which is
// how flatten_insomnia_values names a nested value.
bool reference_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// Each match of a pattern that starts at "{{" or "{%", replaced; `match` gives the end of the
// match at `open` and what replaces it, or nothing. A failed start is retried one byte on, as a
// regular expression's scan would.
template <class Match>
std::string replace_matches(std::string_view text, std::string_view opener, Match match) {
    std::string out;
    std::size_t from = 0;
    for (auto open = text.find(opener); open != std::string_view::npos; open = text.find(opener, open)) {
        auto found = match(text, open);
        if (!found) {
            // Moving one byte rather than two lets a match begin inside a failed one: in "{{{ _.x
            // }}" the start at 0 fails and the start at 1 matches, giving "{{{x}}".
            ++open;
            continue;
        }
        out.append(text.substr(from, open - from));
        out += found->second;
        // Both positions move past the match in the source text, so a replacement is not scanned
        // again. For "a{{ _.x }}b" the match ends at 10, and the tail "b" is added after the loop
        // to give "a{{x}}b".
        open = from = found->first;
    }
    out.append(text.substr(from));
    return out;
}

using Replaced = std::optional<std::pair<std::size_t, std::string>>;

// {{ _.name }}: a reference to an environment value, the name as written.
Replaced environment_reference(std::string_view text, std::size_t open) {
    auto at = past_blanks(text, open + 2);
    if (!text.substr(at).starts_with("_.")) return std::nullopt;
    const auto begin = at + 2;
    auto end = begin;
    while (end < text.size() && reference_char(text[end])) ++end;
    // A reference without a name, "{{ _. }}", is left as it was written.
    if (end == begin) return std::nullopt;
    const auto close = past_blanks(text, end);
    // Nothing but blanks may stand between the name and the close, so an expression like "{{ _.x |
    // upper }}" doesn't match and stays as text.
    if (!text.substr(close).starts_with("}}")) return std::nullopt;
    return std::pair{close + 2, "{{" + std::string(text.substr(begin, end - begin)) + "}}"};
}

// {% word … %} with no other "%" before its close, as one of our dynamic variables.
auto tag_of(std::string_view word, std::string replacement) {
    // `word` is captured as a view, so its text must outlive the returned matcher; the callers
    // pass literals. The replacement is moved in and owned by the matcher.
    return [word, replacement = std::move(replacement)](std::string_view text, std::size_t open) -> Replaced {
        const auto at = past_blanks(text, open + 2);
        if (!starts_word(text.substr(at), word)) return std::nullopt;
        const auto percent = text.find('%', at + word.size());
        // The first "%" after the word has to be the closing one. A tag with a "%" among its
        // arguments is refused here, stays in the text and is left for holds_tag to report.
        if (percent == std::string_view::npos || text.substr(percent, 2) != "%}") return std::nullopt;
        return std::pair{percent + 2, replacement};
    };
}

// A tag closed on the line it opens on.
bool holds_tag(std::string_view text) {
    for (auto open = text.find("{%"); open != std::string_view::npos; open = text.find("{%", open + 1)) {
        const auto close = text.find("%}", open + 2);
        // With no close after this opener there is none after a later one either, so the search
        // can end here.
        if (close == std::string_view::npos) return false;
        // A pair that spans lines is passed over and the search goes on, so "{%" and "%}" that
        // merely occur far apart in a long body don't cause a warning.
        if (text.substr(open + 2, close - open - 2).find('\n') == std::string_view::npos) return true;
    }
    return false;
}

// Insomnia's own notations: {{ _.name }} references and {% %} tags.
std::string convert_template_tags(std::string text, CallsImport& im) {
    // Text with neither opener is returned at once, which also skips scan_dynamic_vars.
    if (text.find("{{") == std::string::npos && text.find("{%") == std::string::npos) return text;
    text = replace_matches(text, "{{", environment_reference);
    text = replace_matches(text, "{%", tag_of("uuid", "{{$uuid}}"));
    text = replace_matches(text, "{%", tag_of("now", "{{$now}}"));
    // This has to follow the two tag replacements: what is still a tag now is one that has no
    // counterpart, and asking earlier would warn about uuid and now as well.
    if (holds_tag(text)) {
        import_warn(im, "Some values use Insomnia template tags Quenlo doesn't have, like {% response %}. They were kept as "
                        "text: replace them with variables or kept values.");
    }
    return scan_dynamic_vars(std::move(text));
}

// Reads a list of name and value entries, as used for parameters, headers and form fields.
// Anything but a list gives no pairs, and an entry without a name is dropped. Order and repeated
// names are kept.
std::vector<CallPair> read_insomnia_pairs(const Json& list, CallsImport& im) {
    std::vector<CallPair> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        auto name = text_of(item, "name");
        if (name.empty()) continue;
        // An entry is off only when `disabled` is the boolean true. A missing member, or the text
        // "true", leaves it on.
        const auto& disabled = member(item, "disabled");
        out.push_back({name, convert_template_tags(json_value_text(member(item, "value")), im),
                       !(disabled.is_boolean() && disabled.get<bool>())});
    }
    return out;
}

// Maps an authentication object to one of our kinds. A missing or empty object, or one without a
// text type, inherits from the folder above. Inherit and none differ: none stops the call from
// taking the folder's sign-in, inherit doesn't.
Auth import_insomnia_auth(const Json& value, CallsImport& im) {
    if (!value.is_object() || value.empty()) return api::calls::InheritAuth{};
    // This is asked before the type, so a bearer entry that is switched off becomes NoAuth instead
    // of inheriting or keeping its token.
    if (const auto& disabled = member(value, "disabled"); disabled.is_boolean() && disabled.get<bool>()) return api::calls::NoAuth{};
    if (!member(value, "type").is_string()) return api::calls::InheritAuth{};
    const auto type = text_of(value, "type");
    auto field = [&](std::string_view name) { return convert_template_tags(text_of(value, name), im); };
    if (type.empty() || type == "inherit") return api::calls::InheritAuth{};
    if (type == "none") return api::calls::NoAuth{};
    if (type == "basic") return api::calls::BasicAuth{field("username"), field("password")};
    if (type == "bearer") return api::calls::BearerAuth{field("token")};
    if (type == "apikey") {
        return api::calls::ApiKeyAuth{field("key"), field("value"),
                                      text_of(value, "addTo") == "queryParams" ? api::calls::KeyIn::query : api::calls::KeyIn::header};
    }
    if (type == "oauth2") {
        // A grant type other than "client_credentials", a missing one included, is read as the
        // authorization code grant.
        return api::calls::OAuth2Auth{text_of(value, "grantType") == "client_credentials" ? api::calls::Grant::client_credentials
                                                                                          : api::calls::Grant::authorization_code,
                                      field("authorizationUrl"), field("accessTokenUrl"), field("clientId"),
                                      field("clientSecret"), field("scope")};
    }
    import_warn(im, fmt::format("Quenlo doesn't sign in with {} auth, so calls that use it were imported without it. Set "
                                "their auth by hand.",
                                cut_to_chars(type, 64)));
    return api::calls::InheritAuth{};
}

// Counts characters, not bytes, as next_scalar moves `pos` over one whole character at a time. The
// name limit in flatten_insomnia_values is measured this way, while its allowance is in bytes.
std::size_t chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
    return n;
}

// Counts the variables a value would have flattened into, so that a skipped object is reported by
// its contents. {"a":1,"b":{"c":2,"d":[3]}} gives 3: a list is one variable, and an empty object
// is none.
std::uint64_t variables_in(const Json& value) {
    if (!value.is_object()) return 1;
    std::uint64_t n = 0;
    for (const auto& item : value) n += variables_in(item);
    return n;
}

// Turns nested objects into dotted names: {"db":{"port":5432}} becomes "db.port" with the value
// "5432". Lists aren't opened; they become one variable. `prefix_chars` is the length of `prefix`
// in characters, passed down so that it isn't counted again at each level.
void flatten_insomnia_values(const std::string& prefix, std::size_t prefix_chars, const Json& value, std::vector<CallPair>& out,
             std::uint64_t& allowance, Tally& tally) {
    if (value.is_object()) {
        std::vector<std::string> names;
        for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
        // Sorting makes the result independent of the order in the source, and also settles which
        // variables still fit when the allowance runs out.
        std::ranges::sort(names);
        for (const auto& name : names) {
            if (tally.over_allowance) return;
            const auto length = prefix.empty() ? chars(name) : prefix_chars + 1 + chars(name);
            // A name that is too long drops everything beneath it, since each deeper name would be
            // longer still. The tally grows by the variables lost, not by one for the name, and
            // its neighbours are still read.
            if (length > 256) {
                tally.skipped += variables_in(value[name]);
                continue;
            }
            // This is a test, not a charge: it avoids building a dotted name that can't fit. The
            // allowance is lowered just for finished variables below.
            const auto charge = prefix.empty() ? name.size() : prefix.size() + name.size() + 1;
            if (allowance < charge) {
                tally.over_allowance = true;
                return;
            }
            flatten_insomnia_values(prefix.empty() ? name : prefix + "." + name, length, value[name], out, allowance, tally);
        }
        return;
    }
    auto text = json_value_text(value);
    // A variable costs its full name, its value and a fixed 56 bytes: "db.port" with "5432" costs
    // 7 + 4 + 56 = 67. The value is measured before its template tags are converted.
    const auto charge = prefix.size() + text.size() + 56;
    if (tally.over_allowance) return;
    if (allowance < charge) {
        tally.over_allowance = true;
        return;
    }
    allowance -= charge;
    out.push_back(new_enabled_pair(prefix, text));
}

std::vector<CallPair> import_insomnia_env(const Json& value, Tally& tally, CallsImport& im) {
    // The allowance is a local copy, so flattening itself takes nothing from the import's budget.
    // A full import starts at 0 and gets no variables.
    std::uint64_t allowance = im.full ? 0 : im.budget.bytes_left;
    std::vector<CallPair> out;
    if (value.is_null() || allowance == 0 || tally.over_allowance) return out;
    if (value.is_object()) flatten_insomnia_values("", 0, value, out, allowance, tally);
    // Conversion waits until the list is complete, so variables that didn't fit cause no template
    // warning.
    for (auto& var : out) var.value = convert_template_tags(std::move(var.value), im);
    return out;
}

// One part per element, whatever it holds.
std::vector<api::calls::CallPart> read_insomnia_parts(const Json& list, CallsImport& im) {
    std::vector<api::calls::CallPart> parts;
    parts.reserve(list.size());
    for (const auto& p : list) {
        api::calls::CallPart part;
        part.name = text_of(p, "name");
        // A file part keeps the file's name and leaves the value empty; the other types are read
        // as text.
        if (text_of(p, "type") == "file") part.file = text_of(p, "fileName");
        else part.value = convert_template_tags(text_of(p, "value"), im);
        const auto& disabled = member(p, "disabled");
        part.enabled = !(disabled.is_boolean() && disabled.get<bool>());
        parts.push_back(std::move(part));
    }
    return parts;
}

// Builds one call from a request resource; both export formats use it. Template tags are converted
// field by field as they are read, and the dynamic variables of the finished request are scanned
// last.
CallRequest read_insomnia_request(const Json& item, CallsImport& im) {
    auto method = text_of(item, "method");
    auto request = new_call_request(method.empty() ? "GET" : method, convert_template_tags(text_of(item, "url"), im));
    request.params = read_insomnia_pairs(member(item, "parameters"), im);
    request.headers = read_insomnia_pairs(member(item, "headers"), im);
    // Without a body member the request keeps what new_call_request gave it. An empty body object
    // does enter here and ends in body_kind_of_content with no type and empty text.
    if (const auto& body = member(item, "body"); item.is_object() && item.contains("body")) {
        std::string type;
        for (char c : text_of(body, "mimeType")) type += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto file = text_of(body, "fileName");
        // A prefix is enough, since this type is often followed by "; boundary=...". The other
        // types below must match exactly.
        if (type.size() >= 19 && type.starts_with("multipart/form-data")) {
            api::calls::MultipartBody parts;
            if (const auto& params = member(body, "params"); params.is_array()) parts.parts = read_insomnia_parts(params, im);
            request.body = std::move(parts);
        } else if (type == "application/octet-stream" && !file.empty()) {
            // A binary body that names no file doesn't get here; it goes on to the text branch.
            request.body = api::calls::FileBody{file};
        } else if (type == "application/x-www-form-urlencoded") {
            request.body = api::calls::FormBody{read_insomnia_pairs(member(body, "params"), im)};
        } else {
            auto text = convert_template_tags(text_of(body, "text"), im);
            if (type == "application/graphql") {
                // Parsing without exceptions: text that isn't JSON gives a discarded value, which
                // is no object, so the variables stay empty.
                auto parsed = Json::parse(text, nullptr, false);
                std::string variables;
                if (parsed.is_object() && parsed.contains("variables")) variables = parsed["variables"].dump(2);
                request.body = api::calls::GraphqlBody{text_of(parsed, "query"), variables};
            } else {
                request.body = body_kind_of_content(type.empty() ? std::nullopt : std::optional<std::string_view>(type), std::move(text));
            }
        }
    }
    request.auth = import_insomnia_auth(member(item, "authentication"), im);
    request.docs = text_of(item, "description");
    // A script counts when it holds more than blanks. The two exports keep scripts in different
    // places, so four are looked at, and one warning covers them.
    auto script = [](const Json& v) { return v.is_string() && !trim_unicode_space(v.get_ref<const std::string&>()).empty(); };
    if (script(member(item, "preRequestScript")) || script(member(item, "afterResponseScript")) ||
        script(at_pointer(item, "/scripts/preRequest")) || script(at_pointer(item, "/scripts/afterResponse"))) {
        import_warn(im, "Scripts were left out: Quenlo doesn't run them. Use checks and kept values instead.");
    }
    scan_request_dynamic_vars(request);
    return request;
}

// A missing or non-numeric key sorts as 0, between negative and positive keys.
double sort_key(const Json& resource) {
    const auto& key = member(resource, "metaSortKey");
    return key.is_number() ? key.get<double>() : 0.0;
}

void sort_resources(std::vector<const Json*>& list) {
    std::ranges::stable_sort(list, [](const Json* a, const Json* b) {
        // strong_order gives a total order over doubles, which the sort needs to be well defined.
        // Being stable, the sort leaves resources with equal keys in document order.
        return std::strong_order(sort_key(*a), sort_key(*b)) < 0;
    });
}

// Runs once per import, after the last variable is read and before finish_import_summary, so the
// warnings carry totals.
void finish_tally(const Tally& tally, CallsImport& im) {
    if (tally.skipped == 1) import_warn(im, "Skipped 1 variable whose name is too long.");
    else if (tally.skipped > 1) import_warn(im, fmt::format("Skipped {} variables whose names are too long.", tally.skipped));
    if (tally.over_allowance) {
        import_warn(im, "Some environment and folder variables were left out: they'd take this import past the 64 MB it may "
                        "keep. Split it, then import the rest.");
    }
}

// The sub-environment's variables after the base ones it doesn't define.
std::vector<CallPair> merged(const std::vector<CallPair>& base, std::vector<CallPair> own) {
    // Repeated names in `own` are reduced to their last entry first. With base host=a, port=1 and
    // own host=b the result is port=1, host=b: the sub-environment's value wins and stands last.
    keep_last_per_name(own);
    std::vector<CallPair> out;
    for (const auto& var : base) {
        if (std::ranges::none_of(own, [&](const CallPair& o) { return o.name == var.name; })) out.push_back(var);
    }
    std::ranges::move(own, std::back_inserter(out));
    return out;
}

// Adds variables as an environment with none marked secret. False means the import took no more,
// and the callers stop adding environments then.
bool write_imported_environment_2(CallsImport& im, std::string_view name, const std::vector<CallPair>& vars) {
    std::vector<EnvVar> out;
    for (const auto& var : vars) out.push_back({var.name, var.value, false});
    return write_imported_environment(im, name, std::move(out));
}

// Walks the nested form depth first. The folder is added before its children because they need its
// key. An item with `children` is a folder even if it also has a url, and one with neither is
// passed over. The depth limit bounds the recursion.
void import_insomnia_folder(const Json& children, const std::string& parent, int depth, Tally& tally, CallsImport& im) {
    if (!children.is_array() || depth > 32) return;
    for (const auto& item : children) {
        if (item.is_object() && item.contains("children")) {
            auto key = import_add_folder(im, parent, text_of(item, "name"));
            auto vars = import_insomnia_env(at_pointer(item, "/environment"), tally, im);
            auto auth = import_insomnia_auth(member(item, "authentication"), im);
            import_set_folder_settings(im, key, std::move(auth), read_insomnia_pairs(member(item, "headers"), im), std::move(vars));
            import_insomnia_folder(item["children"], key, depth + 1, tally, im);
        } else if (item.is_object() && item.contains("url")) {
            import_add_call(im, parent, text_of(item, "name"), read_insomnia_request(item, im));
        }
    }
}

Importing import_insomnia_collection(const Json& document) {
    CallsImport im;
    Tally tally;
    // The nested form gets one root folder for the collection, so its calls have a folder to
    // inherit from; the flat form makes no such root.
    auto root = import_add_folder(im, std::nullopt, text_member(document, "name").value_or("Insomnia"));
    import_insomnia_folder(member(document, "collection"), root, 0, tally, im);
    if (const auto& environments = member(document, "environments"); environments.is_object()) {
        auto base = import_insomnia_env(member(environments, "data"), tally, im);
        const auto& subs = member(environments, "subEnvironments");
        // When there are sub-environments the base isn't written by itself: its variables are
        // merged into each of them. Without any, the base becomes the one environment, unless it
        // is empty.
        if (subs.is_array() && !subs.empty()) {
            for (const auto& sub : subs) {
                if (!write_imported_environment_2(im, text_of(sub, "name"), merged(base, import_insomnia_env(member(sub, "data"), tally, im)))) break;
            }
        } else if (!base.empty()) {
            write_imported_environment_2(im, text_of(environments, "name"), base);
        }
    }
    finish_tally(tally, im);
    return finish_import_summary(im);
}

} // namespace

Importing import_insomnia_export(const Json& document) {
    if (text_member(document, "type")) return import_insomnia_collection(document);
    // Pointers into `document` rather than copies; they stay valid because the document isn't
    // changed during the import.
    std::vector<const Json*> resources;
    if (const auto& list = member(document, "resources"); list.is_array()) {
        for (const auto& item : list) resources.push_back(&item);
    }
    CallsImport im;
    Tally tally;
    std::map<std::string, const Json*> index;
    // Parents are looked up by id here. If an id occurs twice, the later resource takes its place.
    for (const auto* r : resources) index[text_of(*r, "_id")] = r;
    auto of_type = [&](std::string_view type) {
        std::vector<const Json*> out;
        for (const auto* r : resources) {
            if (text_of(*r, "_type") == type) out.push_back(r);
        }
        return out;
    };
    auto groups = of_type("request_group");
    sort_resources(groups);
    std::map<std::string, std::string> folders;
    // A folder needs its parent's key, but the list may name a child first. Such a group waits for
    // the next pass: with child before root, the first pass adds root and the second adds child.
    // The pass count bounds the nesting this can follow.
    for (int pass = 0; pass < 32 && !groups.empty(); ++pass) {
        std::vector<const Json*> later;
        for (const auto* group : groups) {
            FolderKey parent;
            auto found = index.find(text_of(*group, "parentId"));
            // Only another request group makes a parent folder; a group under a workspace goes to
            // the top level. `contains` matters because a missing parentId reads as "" and could
            // match a resource that has no id.
            if (group->contains("parentId") && found != index.end() && text_of(*found->second, "_type") == "request_group") {
                auto made = folders.find(text_of(*found->second, "_id"));
                if (made == folders.end()) {
                    later.push_back(group);
                    continue;
                }
                parent = made->second;
            }
            auto key = import_add_folder(im, parent, text_of(*group, "name"));
            std::vector<CallPair> vars;
            if (group->contains("environment") && im.budget.bytes_left > 0 && !im.full && !tally.over_allowance) {
                vars = import_insomnia_env((*group)["environment"], tally, im);
            }
            auto auth = import_insomnia_auth(member(*group, "authentication"), im);
            import_set_folder_settings(im, key, std::move(auth), read_insomnia_pairs(member(*group, "headers"), im), std::move(vars));
            folders[text_of(*group, "_id")] = key;
        }
        // A pass that placed nothing means the rest wait on each other, as in a loop of parents,
        // and more passes wouldn't help.
        if (later.size() == groups.size()) break;
        groups = std::move(later);
    }
    auto requests = of_type("request");
    sort_resources(requests);
    for (const auto* request : requests) {
        FolderKey folder;
        // A request whose parent isn't one of the folders made above, such as one directly in the
        // workspace, is added without a folder.
        if (auto found = folders.find(text_of(*request, "parentId")); found != folders.end() && request->contains("parentId")) {
            folder = found->second;
        }
        import_add_call(im, folder, text_of(*request, "name"), read_insomnia_request(*request, im));
    }
    std::size_t other = 0;
    for (const auto* r : resources) {
        auto type = text_of(*r, "_type");
        if (type == "grpc_request" || type == "websocket_request" || type == "graphql_request") ++other;
    }
    if (other > 0) import_warn(im, fmt::format("Left out {} gRPC and WebSocket requests: Quenlo's calls are HTTP.", other));
    auto environments = of_type("environment");
    bool stop = false;
    for (const auto* environment : environments) {
        if (stop) break;
        auto parent = index.find(text_of(*environment, "parentId"));
        // An environment under another environment is handled together with that parent below, so
        // it isn't taken as a base here.
        if (parent != index.end() && text_of(*parent->second, "_type") == "environment") continue;
        auto base = import_insomnia_env(member(*environment, "data"), tally, im);
        keep_last_per_name(base);
        bool had_subs = false;
        for (const auto* sub : environments) {
            if (!sub->contains("parentId") || text_of(*sub, "parentId") != text_of(*environment, "_id")) continue;
            had_subs = true;
            if (!write_imported_environment_2(im, text_of(*sub, "name"), merged(base, import_insomnia_env(member(*sub, "data"), tally, im)))) {
                // `break` leaves just the inner loop; the flag also ends the outer one, as the
                // import takes no more environments.
                stop = true;
                break;
            }
        }
        if (!had_subs && !base.empty() && !write_imported_environment_2(im, text_of(*environment, "name"), base)) stop = true;
    }
    finish_tally(tally, im);
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
