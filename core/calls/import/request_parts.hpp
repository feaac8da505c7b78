#pragma once
// Steps every importer shares: a body from a content type and text, other tools' dynamic variables
// in our notation, a JSON value as text, and `:name` path segments as variables.

#include "core/calls/import/imported.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::call_import {

using Json = nlohmann::ordered_json;

Body body_kind_of_content(std::optional<std::string_view> content_type, std::string text);
std::vector<CallPair> form_fields(std::string_view text);

std::string scan_dynamic_vars(std::string text);
// `rest` begins with `word` and a word boundary follows it (Unicode word characters).
bool starts_word(std::string_view rest, std::string_view word);
void scan_request_dynamic_vars(CallRequest& request);

// A string as it is, null as empty, anything else as its compact JSON text.
std::string json_value_text(const Json& value);
// The member `name` of an object, or null.
const Json& member(const Json& value, std::string_view name);
const Json& at_pointer(const Json& value, std::string_view pointer);
std::optional<std::string> text_member(const Json& value, std::string_view name);

// `:id` path segments become {{id}}; the names found, in order, each once.
std::string convert_url_path_params(std::string_view url, std::vector<std::string>& names);

// The value of the first enabled pair so named, in any letter case.
std::optional<std::string_view> enabled_pair_value(const std::vector<CallPair>& pairs, std::string_view name);

std::string ascii_upper(std::string_view text);
std::string trimmed(std::string_view text);

} // namespace wyvel::call_import
