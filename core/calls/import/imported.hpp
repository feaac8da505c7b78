#pragma once
// What an import of another tool's calls yields, and the builder every importer fills: folders keyed
// by their path inside the import, calls, environments and warnings, under one byte budget. Once
// anything does not fit the import is full and every later addition is refused, so an importer never
// checks a size itself.

#include "core/calls/call_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::call_import {

using api::calls::Auth;
using api::calls::Body;
using api::calls::CallPair;
using api::calls::CallRequest;
using calls::EnvVar;

struct ImportedFolder {
    std::string key;
    std::optional<std::string> parent;
    std::string name;
    Auth auth;
    std::vector<CallPair> headers;
    std::vector<CallPair> vars;
};
BOOST_DESCRIBE_STRUCT(ImportedFolder, (), (key, parent, name, auth, headers, vars))

struct ImportedCall {
    std::optional<std::string> folder;
    std::string name;
    CallRequest request;
};
BOOST_DESCRIBE_STRUCT(ImportedCall, (), (folder, name, request))

struct ImportedEnvironment {
    std::string name;
    std::vector<EnvVar> vars;
};
BOOST_DESCRIBE_STRUCT(ImportedEnvironment, (), (name, vars))

struct Imported {
    std::vector<ImportedFolder> folders;
    std::vector<ImportedCall> calls;
    std::vector<ImportedEnvironment> environments;
    std::vector<std::string> warnings;
    std::optional<std::uint64_t> truncated_after;  // the calls kept when the source didn't fit; not written
};
BOOST_DESCRIBE_STRUCT(Imported, (), (folders, calls, environments, warnings))

// A refusal is the user's sentence.
using Importing = std::expected<Imported, std::string>;

inline constexpr std::size_t max_import_text = 20'971'520;
std::string too_large_text(std::size_t bytes);
extern const std::string_view unrecognised_text;

// The bytes of the compact JSON text the record writer gives for `value`, counted without the text.
std::uint64_t json_size(const nlohmann::ordered_json& value);
std::uint64_t imported_call_json_size(const ImportedCall& call);

struct ImportBudget {
    std::uint64_t bytes_left = 66'795'214;
    std::uint64_t warning_bytes_left = 313'650;
    std::uint64_t example_nodes_left = 200'000;
    // Where in the document the skipped names are, so a schema reached from many places counts once.
    std::set<const void*> skipped_property_names;
    std::uint64_t skipped_property_overflow = 0;
    bool examples_cut = false;
};

struct CallsImport {
    CallsImport();
    std::vector<ImportedFolder> folders;
    std::vector<ImportedCall> calls;
    std::vector<ImportedEnvironment> environments;
    std::vector<std::string> warnings;
    ImportBudget budget;
    bool full = false;
    std::map<std::string, std::size_t> folder_index;
    std::map<std::pair<std::optional<std::string>, std::string>, std::size_t> folder_by_parent_name;
    std::map<std::string, std::uint64_t> next_suffix;
    std::set<std::uint64_t> seen_warnings;
    std::uint64_t key0 = 0, key1 = 0;
    std::uint64_t dropped_warnings = 0;
};

// Words joined by one space, the first 80 characters; `fallback` when nothing is left.
std::string tidy_import_name(std::string_view text, std::string_view fallback);
// At most `n` characters, the last one "…" when cut.
std::string cut_to_chars(std::string_view text, std::size_t n);

using FolderKey = std::optional<std::string>;
std::string import_add_folder(CallsImport& im, const FolderKey& parent, std::string_view name);
std::string import_find_or_add_folder(CallsImport& im, const FolderKey& parent, std::string_view name);
bool import_add_call(CallsImport& im, const FolderKey& folder, std::string_view name, CallRequest request);
bool import_set_folder_settings(CallsImport& im, const std::string& key, std::optional<Auth> auth,
                                std::vector<CallPair> headers, std::vector<CallPair> vars);
bool write_imported_environment(CallsImport& im, std::string_view name, std::vector<EnvVar> vars);
void import_warn(CallsImport& im, std::string_view text);

CallRequest new_call_request(std::string_view method, std::string url);
CallPair new_enabled_pair(std::string_view name, std::string_view value);
// Keeps the last entry of each name, in the order the kept ones had.
void keep_last_per_name(std::vector<CallPair>& list);

Imported finish_import_summary(CallsImport& im);

} // namespace wyvel::call_import
