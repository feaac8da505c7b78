#pragma once
// Judging a folder against the trust records of trust.json (core/config/trust_file.hpp keeps the
// file itself): trusted only while the folder is the one that was trusted (same identity key)
// and its project files still make it run the same things (same fingerprint). Blocks.

#include "core/base/error.hpp"
#include "core/config/trust_file.hpp"
#include "core/project/project_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

enum class TrustState : std::uint8_t { trusted, untrusted, changed };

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

// Reads trust.json, computes the folder's fingerprint and judges it.
TrustState folder_trust_state(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// Writes the store; a newer file's store (invalid) or a write failure (io) leaves the file as it was.
std::expected<void, ProjectError> write_trust_store(const std::filesystem::path& data_dir,
                                                    const config::TrustStore& store);

// Drops the records of folders that are gone, keeping the others in order; writes trust.json only
// when one was dropped. A failed write is logged and leaves the file as it was.
void forget_gone_trusted_folders(const std::filesystem::path& data_dir);

} // namespace wyvel::project
