#pragma once
// Judging a folder against the trust records of trust.json (core/config/trust_file.hpp keeps the
// file itself): trusted only while the folder is the one that was trusted (same identity key)
// and its project files still make it run the same things (same fingerprint). Blocks.

#include "core/api/records/project_records.hpp"
#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/trust_file.hpp"
#include "core/project/project_error.hpp"
#include "core/project/file/project_file.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

// "trusted", "untrusted", "changed".
std::string_view trust_state_text(TrustState state);

// A folder as its trust record names it.
struct TrustFolder {
    std::filesystem::path path;  // canonical
    std::string identity;
};

// Fails (invalid) with "{folder} isn't a folder Quenlo can find." for a path that is gone, not a
// folder, or a link.
std::expected<TrustFolder, ProjectError> resolve_trust_folder(const std::filesystem::path& folder);

// A record stamped with the current time.
config::TrustRecord make_trust_record(const std::filesystem::path& path, std::string identity, std::string fingerprint,
                                      std::optional<config::FingerprintParts> parts, std::optional<std::string> git);

// Drops every record of the same path text, then appends the record.
void replace_trust_record(config::TrustStore& store, config::TrustRecord record);

// The first record of the folder's canonical path decides; an empty fingerprint never trusts.
TrustState trust_record_for_folder(const std::vector<config::TrustRecord>& records,
                                   const std::filesystem::path& folder, std::string_view fingerprint);

// "runs", "env", "folder".
std::string_view changed_because_text(ChangedBecause part);

// Why a folder whose record no longer matches lost its trust; none for a trusted folder, one
// without a record, and a record that predates the part digests while the folder is the same.
// `project` is the folder's as read. Blocks (looks at the folder).
std::optional<ChangedBecause> trust_record_parts(const std::vector<config::TrustRecord>& records,
                                                 const std::filesystem::path& folder, const ProjectFile& project);

// Reads trust.json, computes the folder's fingerprint and judges it.
TrustState folder_trust_state(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// Writes the store; a newer file's store (invalid) or a write failure (io) leaves the file as it was.
std::expected<void, ProjectError> write_trust_store(const std::filesystem::path& data_dir,
                                                    const config::TrustStore& store);

// The repository key the folder's record holds, if it has one. Blocks.
std::optional<std::string> recorded_git_key(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// Trusts the folder as it is now, when `shown` is the fingerprint of what it runs now; else
// nothing is read or written and the grant fails (invalid). Takes no lock: the caller holds the
// engine's trust lock. Blocks.
std::expected<void, ProjectError> grant_folder_trust(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& folder, std::string_view shown,
                                                     std::optional<std::string> git);

// Trusts `target` as `source` is trusted, when the source is trusted now and the target runs
// exactly what it runs; whether it did. A target that isn't a folder fails (invalid). Takes no
// lock. Blocks.
std::expected<bool, ProjectError> copy_folder_trust(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

// Removes the folder's records; whether there was one. trust.json is written only then. Takes no
// lock. Blocks.
std::expected<bool, ProjectError> revoke_folder_trust(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& folder);

// Drops the records of folders that are gone, keeping the others in order; writes trust.json only
// when one was dropped. A failed write is logged and leaves the file as it was.
void forget_gone_trusted_folders(const std::filesystem::path& data_dir);

} // namespace wyvel::project
