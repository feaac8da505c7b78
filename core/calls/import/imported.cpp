#include "core/calls/import/imported.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <random>

namespace wyvel::call_import {
namespace {

// The record writer's own serializer, writing into a counter: the count is its text's length by
// construction, escapes and replaced bytes included.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
    std::uint64_t count = 0;
};

template <class T>
std::uint64_t record_size(const T& value) {
    return json_size(codec::encode_json(value));
}

std::uint64_t string_size(std::string_view text) { return json_size(nlohmann::ordered_json(std::string(text))); }

std::uint64_t warning_hash(const CallsImport& im, std::string_view text) {
    std::uint64_t h = im.key0 ^ 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    h ^= im.key1;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

void cut_name(std::string& name) {
    if (name.size() > 256) name = cut_to_chars(name, 256);
}

// Names and docs cut to the import's lengths; values, the url and other bodies stay whole.
void trim_imported_call(CallRequest& request) {
    for (auto* list : {&request.params, &request.headers, &request.vars}) {
        for (auto& pair : *list) cut_name(pair.name);
    }
    if (auto* form = std::get_if<api::calls::FormBody>(&request.body)) {
        for (auto& field : form->fields) cut_name(field.name);
    } else if (auto* multipart = std::get_if<api::calls::MultipartBody>(&request.body)) {
        for (auto& part : multipart->parts) cut_name(part.name);
    }
    if (request.docs.size() > 11'002) request.docs = cut_to_chars(request.docs, 11'002);
}

} // namespace

const std::string_view unrecognised_text =
    "Quenlo can't tell what this is. Import a curl command, a Postman collection or environment (v2.0 or v2.1), "
    "OpenAPI 3 (JSON or YAML), HAR, an .http or .rest file, an Insomnia export, a Bruno .bru file or collection "
    "folder, OpenCollection YAML, or a Quenlo calls folder.";

std::string too_large_text(std::size_t bytes) {
    const std::size_t mib = (bytes + 1'048'575) / 1'048'576;
    return fmt::format("This is {} MB. Quenlo imports files up to 20 MB: export a smaller part, or split it.", mib);
}

std::uint64_t json_size(const nlohmann::ordered_json& value) {
    auto out = std::make_shared<CountingOutput>();
    nlohmann::detail::serializer<nlohmann::ordered_json> writer(out, ' ', nlohmann::ordered_json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return out->count;
}

std::uint64_t imported_call_json_size(const ImportedCall& call) { return record_size(call); }

CallsImport::CallsImport() {
    std::random_device random;
    key0 = (std::uint64_t(random()) << 32) ^ random();
    key1 = (std::uint64_t(random()) << 32) ^ random();
}

std::string tidy_import_name(std::string_view text, std::string_view fallback) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto space = unicode_space_at(text, pos)) {
            pos += space;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && unicode_space_at(text, end) == 0) next_scalar(text, end);
        if (!out.empty()) out += ' ';
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    if (out.empty()) return std::string(fallback);
    return first_scalars(out, 80);
}

std::string cut_to_chars(std::string_view text, std::size_t n) {
    if (scalar_count(text) <= n) return std::string(text);
    if (n == 0) return {};
    return first_scalars(text, n - 1) + "…";
}

std::string import_add_folder(CallsImport& im, const FolderKey& parent, std::string_view raw_name) {
    if (im.full) return {};
    auto name = tidy_import_name(raw_name, "Folder");
    const std::string path = parent ? *parent + "/" + name : name;
    std::string key = path;
    if (im.folder_index.contains(key)) {
        auto [it, fresh] = im.next_suffix.try_emplace(path, 2);
        auto n = it->second;
        do {
            key = fmt::format("{} ({})", path, n++);
        } while (im.folder_index.contains(key));
        it->second = n;
    }
    ImportedFolder folder{key, parent, name, api::calls::InheritAuth{}, {}, {}};
    const auto size = record_size(folder);
    if (im.budget.bytes_left < size) {
        im.full = true;
        return key;
    }
    im.budget.bytes_left -= size;
    im.folder_index[key] = im.folders.size();
    im.folder_by_parent_name.try_emplace({parent, name}, im.folders.size());
    im.folders.push_back(std::move(folder));
    return key;
}

std::string import_find_or_add_folder(CallsImport& im, const FolderKey& parent, std::string_view raw_name) {
    auto name = tidy_import_name(raw_name, "Folder");
    if (auto it = im.folder_by_parent_name.find({parent, name});
        it != im.folder_by_parent_name.end() && it->second < im.folders.size()) {
        return im.folders[it->second].key;
    }
    return import_add_folder(im, parent, name);
}

bool import_add_call(CallsImport& im, const FolderKey& folder, std::string_view name, CallRequest request) {
    if (im.full) return false;
    trim_imported_call(request);
    ImportedCall call{folder, tidy_import_name(name, "Untitled call"), std::move(request)};
    const auto size = imported_call_json_size(call);
    if (im.budget.bytes_left < size) {
        im.full = true;
        return false;
    }
    im.budget.bytes_left -= size;
    im.calls.push_back(std::move(call));
    return true;
}

bool import_set_folder_settings(CallsImport& im, const std::string& key, std::optional<Auth> auth,
                                std::vector<CallPair> headers, std::vector<CallPair> vars) {
    auto it = im.folder_index.find(key);
    if (it == im.folder_index.end()) return false;
    auto settings = nlohmann::ordered_json::array(
        {codec::encode_json(auth), codec::encode_json(headers), codec::encode_json(vars)});
    const auto size = json_size(settings);
    if (im.full || im.budget.bytes_left < size) {
        im.full = true;
        return false;
    }
    im.budget.bytes_left -= size;
    auto& folder = im.folders[it->second];
    if (auth) folder.auth = std::move(*auth);
    std::ranges::move(headers, std::back_inserter(folder.headers));
    std::ranges::move(vars, std::back_inserter(folder.vars));
    return true;
}

bool write_imported_environment(CallsImport& im, std::string_view name, std::vector<EnvVar> vars) {
    ImportedEnvironment environment{tidy_import_name(name, "Environment"), {}};
    const auto size = record_size(environment);
    if (im.full || im.budget.bytes_left < size) {
        im.full = true;
        return false;
    }
    im.budget.bytes_left -= size;
    for (auto& var : vars) {
        const auto var_size = record_size(var) + 1;
        if (im.budget.bytes_left < var_size) {
            im.full = true;
            return false;
        }
        im.budget.bytes_left -= var_size;
        environment.vars.push_back(std::move(var));
    }
    im.environments.push_back(std::move(environment));
    return true;
}

void import_warn(CallsImport& im, std::string_view raw) {
    std::string text = raw.size() > 512 ? cut_to_chars(raw, 512) : std::string(raw);
    const auto hash = warning_hash(im, text);
    if (im.seen_warnings.contains(hash)) return;
    if (im.seen_warnings.size() < 100'000) im.seen_warnings.insert(hash);
    const auto size = string_size(text);
    if (im.warnings.size() < 100 && size <= im.budget.warning_bytes_left) {
        im.budget.warning_bytes_left -= size;
        im.warnings.push_back(std::move(text));
    } else {
        ++im.dropped_warnings;
    }
}

CallRequest new_call_request(std::string_view method, std::string url) {
    CallRequest request;
    auto trimmed = trim_unicode_space(method);
    request.method.reserve(trimmed.size());
    for (char c : trimmed) request.method += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    request.url = std::move(url);
    return request;
}

CallPair new_enabled_pair(std::string_view name, std::string_view value) {
    return {std::string(name), std::string(value), true};
}

void keep_last_per_name(std::vector<CallPair>& list) {
    std::vector<CallPair> kept;
    std::set<std::string> seen;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (seen.insert(it->name).second) kept.push_back(std::move(*it));
    }
    std::ranges::reverse(kept);
    list = std::move(kept);
}

Imported finish_import_summary(CallsImport& im) {
    if (im.dropped_warnings > 0) {
        auto line = fmt::format("…and {} more {}.", im.dropped_warnings, im.dropped_warnings == 1 ? "warning" : "warnings");
        const auto size = string_size(line);
        if (size <= im.budget.warning_bytes_left) {
            im.budget.warning_bytes_left -= size;
            im.warnings.push_back(std::move(line));
        }
    }
    Imported out{std::move(im.folders), std::move(im.calls), std::move(im.environments), std::move(im.warnings), {}};
    if (im.full) out.truncated_after = out.calls.size();
    im = CallsImport{};
    return out;
}

} // namespace wyvel::call_import
