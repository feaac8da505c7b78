#pragma once
// The importers of other tools' formats. Each builds its own import and finishes it; a refusal is
// the user's sentence.

#include "core/calls/import/imported.hpp"
#include "core/calls/import/request_parts.hpp"
#include "core/codec/guarded_yaml.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::call_import {

Importing import_openapi(const Json& document);
// A YAML key that is a list or a map reads as its compact JSON after this byte, which no UTF-8
// text starts with: OpenAPI passes such names over where a name must be text.
inline constexpr std::string_view non_text_key_mark = "\xC0";
bool is_postman_collection(const Json& document);
Importing import_postman_collection(const Json& document);
Importing import_postman_environment(const Json& document);
Importing import_har(const Json& document);
Importing import_insomnia_export(const Json& document);

// Fills `im` with the requests of one .http file, into `folder` with its variables when given.
void import_rest_file(CallsImport& im, const FolderKey& folder, std::string_view text);
bool has_rest_variables(std::string_view text);
Importing import_http_file(const std::optional<std::string>& stem, std::string_view text);
bool looks_like_bru_file(std::string_view text);
// Bruno's notations that OpenCollection files share: "res.body..." paths, "res.headers..." names,
// assertions and signed seq numbers.
std::optional<std::string> bru_body_path(std::string_view text);
std::optional<std::string> bru_header_name(std::string_view text);
std::optional<api::calls::Check> bru_assert_check(std::string_view expression, std::string_view value, bool enabled,
                                                  CallsImport& im);
std::int64_t read_seq(std::string_view text);
Importing import_bru_file(const std::optional<std::string>& stem, std::string_view text);

// "{method} {path}" for a call without a name of its own.
std::string default_call_name(const CallRequest& request);

// One YAML document as JSON; the reason when it doesn't read or passes the import's limits. A
// reader of several documents as one passes its budget, which then holds what they spent.
std::expected<Json, std::string> read_yaml_document(std::string_view text, codec::YamlBudget* budget = nullptr);
Importing import_opencollection_folder(const std::filesystem::path& folder, const std::vector<std::string>& files);
// One OpenCollection request document as a call; none when it holds no request.
struct OpenCollectionRequest {
    std::string name;
    std::int64_t seq = 0;
    CallRequest request;
};
std::optional<OpenCollectionRequest> import_opencollection_request(const Json& document, CallsImport& im);

// A pasted text or one picked file, told apart by its name and its content.
Importing import_calls_document(const std::optional<std::string>& file_name, std::string_view text);

Importing import_bruno_folder(const std::filesystem::path& folder, const std::vector<std::string>& files);

// A Bruno collection folder, an OpenCollection folder or a folder of .http files.
Importing import_calls_from_folder(const std::filesystem::path& folder);

} // namespace wyvel::call_import
