// Tells a pasted text or picked file apart (curl, JSON formats, YAML documents, .bru, .http) and
// hands it to its importer.

#include "core/calls/import/curl_import.hpp"
#include "core/calls/import/importers.hpp"

#include "core/base/text/url.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/guarded_yaml.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/codec/yaml_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace wyvel::call_import {
namespace {

bool file_name_has_suffix(const std::optional<std::string>& name, std::initializer_list<std::string_view> suffixes) {
    if (!name) return false;
    std::string lower = *name;
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto suffix : suffixes) {
        if (lower.ends_with(suffix)) return true;
    }
    return false;
}

std::optional<std::string> file_stem(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto stem = std::filesystem::path(*name).stem().string();
    if (stem.empty()) return std::nullopt;
    return stem;
}

bool looks_like_curl(std::string_view text) {
    auto t = trim_unicode_space(text);
    if (t.starts_with("$ ")) t = trim_unicode_space(t.substr(2));
    if (t.size() < 5) return false;
    std::string head(t.substr(0, 9));
    for (auto& c : head) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (head.starts_with("curl") && (head[4] == ' ' || head[4] == '\t' || head[4] == '\n' || head[4] == '\\')) return true;
    return head.starts_with("curl.exe ");
}

bool looks_like_http_file(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("###")) return true;
        auto t = trim_unicode_space(line);
        auto space = t.find_first_of(" \t");
        if (space != std::string_view::npos && !trim_unicode_space(t.substr(space)).empty()) {
            auto first = t.substr(0, space);
            for (std::string_view m : {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS", "CONNECT"}) {
                if (first == m) return true;
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

Importing import_json_document(const Json& document) {
    if (document.is_object() && (document.contains("openapi") || document.contains("swagger"))) {
        return import_openapi(document);
    }
    if (is_postman_collection(document)) return import_postman_collection(document);
    if (member(document, "values").is_array() && (document.contains("_postman_variable_scope") || document.contains("name"))) {
        return import_postman_environment(document);
    }
    if (document.is_object() && document.contains(Json::json_pointer("/log/entries"))) return import_har(document);
    if (text_member(document, "_type") == "export" && document.contains("resources")) return import_insomnia_export(document);
    return std::unexpected(std::string(unrecognised_text));
}

// A YAML document that is a mapping and not OpenAPI: an Insomnia collection or one saved call. None
// when it is none of these, so that the text is tried as the other formats.
std::optional<Importing> import_yaml_document(const std::optional<std::string>& stem, const Json& document) {
    if (auto type = text_member(document, "type"); type && type->size() >= 25 && type->starts_with("collection.insomnia.rest/")) {
        return import_insomnia_export(document);
    }
    std::optional<std::string> refused;
    if (document.contains("request")) {
        if (auto request = codec::read_json_value<CallRequest>(nlohmann::json(document["request"]))) {
            auto name = text_member(document, "name");
            if (!name) name = stem;
            if (!name) name = default_call_name(*request);
            request->method = new_call_request(request->method, "").method;
            CallsImport im;
            import_add_call(im, std::nullopt, *name, std::move(*request));
            return finish_import_summary(im);
        } else {
            refused = request.error().message();
        }
    }
    CallsImport im;
    auto request = import_opencollection_request(document, im);
    // Not OpenCollection's either: a saved call whose request doesn't read, which says why.
    if (!request && refused) return Importing(std::unexpected(*refused));
    if (!request) return std::nullopt;
    auto name = !request->name.empty() ? request->name : stem ? *stem : default_call_name(request->request);
    import_add_call(im, std::nullopt, name, std::move(request->request));
    return finish_import_summary(im);
}

Json yaml_to_json(const codec::YamlNode& node, bool mark_non_text_keys = false);

// The text of the value a key reads as, so that `~` and `null`, or `0x10` and `16`, name one member.
// OpenAPI reads a null name as the empty text, as it reads any null value.
std::string yaml_key_text(const codec::YamlNode& key, bool mark_non_text) {
    const Json value = yaml_to_json(key, mark_non_text);
    if (key.kind != codec::YamlNode::Kind::scalar) {
        return (mark_non_text ? std::string(non_text_key_mark) : std::string()) + trimmed(value.dump());
    }
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return mark_non_text ? "" : "null";
    return value.dump();
}

// Maps keep the file's order (OpenAPI paths, folders and calls follow it); a repeated key keeps
// its later value.
Json yaml_to_json(const codec::YamlNode& node, bool mark_non_text_keys) {
    switch (node.kind) {
    case codec::YamlNode::Kind::sequence: {
        Json out = Json::array();
        for (const auto& item : node.items) out.push_back(yaml_to_json(*item, mark_non_text_keys));
        return out;
    }
    case codec::YamlNode::Kind::mapping: {
        Json out = Json::object();
        for (const auto& [key, value] : node.pairs) {
            out[yaml_key_text(*key, mark_non_text_keys)] = yaml_to_json(*value, mark_non_text_keys);
        }
        return out;
    }
    case codec::YamlNode::Kind::scalar: break;
    }
    auto resolved = codec::resolve_scalar(node);
    if (!resolved) return node.text;
    using K = codec::ResolvedValue::Kind;
    switch (resolved->kind) {
    case K::null: return nullptr;
    case K::boolean: return resolved->boolean;
    case K::unsigned_integer: return resolved->unsigned_value;
    case K::negative_integer: return resolved->negative_value;
    case K::floating: return std::isfinite(resolved->float_value) ? Json(resolved->float_value) : Json(nullptr);
    case K::text: return node.text;
    }
    return nullptr;
}

} // namespace

std::expected<Json, std::string> read_yaml_document(std::string_view text, codec::YamlBudget* budget) {
    auto tree = codec::read_yaml_tree(text, codec::calls_import_yaml_limits, budget ? *budget : codec::YamlBudget{});
    if (!tree) return std::unexpected(codec::yaml_alias_error_text(tree.error()));
    if (budget) *budget = tree->budget;
    if (!tree->root) return Json();
    return yaml_to_json(*tree->root);
}

std::string default_call_name(const CallRequest& request) {
    std::string path;
    if (auto url = parse_url(request.url); url && url->host) {
        path = url->pathname();
    } else {
        std::string_view rest = request.url;
        if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
        rest = rest.substr(0, rest.find_first_of("?#"));
        if (!std::string_view(request.url).starts_with('/')) {
            auto slash = rest.find('/');
            if (slash != std::string_view::npos) rest = rest.substr(slash);
        }
        path = std::string(rest);
    }
    if (path.empty()) path = "/";
    return request.method + " " + path;
}

Importing import_calls_document(const std::optional<std::string>& file_name, std::string_view text) {
    if (text.size() > max_import_text) return std::unexpected(too_large_text(text.size()));
    if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (trim_unicode_space(text).empty()) {
        return std::unexpected("There's nothing to import. Paste a curl command or pick a file.");
    }
    const auto stem = file_stem(file_name);
    if (file_name_has_suffix(file_name, {".bru"})) return import_bru_file(stem, text);
    if (file_name_has_suffix(file_name, {".http", ".rest"})) return import_http_file(stem, text);
    if (looks_like_curl(text)) {
        auto request = import_curl(text);
        if (!request) return std::unexpected(request.error());
        CallsImport im;
        auto name = default_call_name(*request);
        import_add_call(im, std::nullopt, name, std::move(*request));
        return finish_import_summary(im);
    }
    const auto body = trim_unicode_space(text);
    if (body.starts_with('{') || body.starts_with('[')) {
        auto document = codec::read_json<Json>(text);
        if (!document) {
            return std::unexpected(fmt::format("This looks like JSON but doesn't read as JSON: {}. Export the file again.",
                                               document.error().message()));
        }
        // The OpenAPI model takes each member once: a repeated one would drop paths unseen.
        if (document->is_object() && (document->contains("openapi") || document->contains("swagger"))) {
            if (auto strict = codec::parse_ordered_json(text); !strict) {
                return std::unexpected(
                    fmt::format("This OpenAPI file doesn't read: {}. Check it's valid JSON.", strict.error().message()));
            }
        }
        return import_json_document(*document);
    }
    auto tree = codec::read_yaml_tree(text, codec::calls_import_yaml_limits);
    if (!tree) {
        using K = codec::YamlGuardError::Kind;
        if (tree.error().kind != K::syntax && tree.error().kind != K::other) {
            return std::unexpected(fmt::format(
                "This YAML can't be imported: {}. Export a smaller or simpler file, then import it again.",
                codec::yaml_alias_error_text(tree.error())));
        }
    } else if (tree->root && tree->root->kind == codec::YamlNode::Kind::mapping) {
        const bool openapi = std::ranges::any_of(tree->root->pairs, [](const auto& pair) {
            const auto key = yaml_key_text(*pair.first, false);
            return key == "openapi" || key == "swagger";
        });
        if (openapi) return import_openapi(yaml_to_json(*tree->root, true));
        if (auto imported = import_yaml_document(stem, yaml_to_json(*tree->root))) return std::move(*imported);
    }
    if (looks_like_bru_file(text)) return import_bru_file(stem, text);
    if (looks_like_http_file(text)) return import_http_file(stem, text);
    return std::unexpected(std::string(unrecognised_text));
}

} // namespace wyvel::call_import
