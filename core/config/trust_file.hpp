#pragma once
// trust.json, the folder trust records, and the two keys a folder is recognised by: its
// canonical path and its identity key (st_dev:st_ino), which survives a rename on the same file
// system. Everything here blocks.

#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

// The trust digest split by aspect, so a mismatch can say which one changed.
struct FingerprintParts {
    std::string runs;
    std::string env;
    std::string folder;

    bool operator==(const FingerprintParts&) const = default;
};
BOOST_DESCRIBE_STRUCT(FingerprintParts, (), (runs, env, folder))

struct TrustRecord {
    std::string path;      // canonical path as text
    std::string identity;  // identity key when trust was granted
    std::string fingerprint;
    std::optional<FingerprintParts> parts;
    std::optional<std::string> git;
    std::uint64_t granted_at = 0;  // ms since the epoch

    bool operator==(const TrustRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrustRecord, (), (path, identity, fingerprint, parts, git, granted_at))

// The empty store (no file, or one that couldn't be used) is version 1 without folders.
struct TrustStore {
    std::uint32_t version = 1;
    std::vector<TrustRecord> folders;

    bool operator==(const TrustStore&) const = default;
};
BOOST_DESCRIBE_STRUCT(TrustStore, (), (version, folders))

// Never fails: a missing, unreadable or undecodable file gives the empty store (an undecodable
// one is set aside as trust.json.unreadable-SECONDS).
TrustStore read_trust_file(const std::filesystem::path& data_dir);

// Writes the store as version 1. Refuses, leaving the file alone, a store read from a newer
// version's file and a file that exists but can't be read.
Status save_trust_store(const std::filesystem::path& data_dir, const TrustStore& store);

// The path with every link resolved, when it exists and is a folder.
std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& path);

// "dev:ino" in lower-case hex without leading zeros, of the folder the path leads to (links
// followed); none when it isn't a folder.
std::optional<std::string> folder_identity_key(const std::filesystem::path& path);

// The path a folder's record is stored under, also for a folder that no longer exists: the
// canonical path of its deepest existing ancestor followed by the remaining names.
std::string trust_lookup_path(const std::filesystem::path& folder);

// Drops from the store the records under the folder's lookup path and, while it exists, those
// with its identity key. How many were dropped.
std::size_t drop_folder_trust(TrustStore& store, const std::filesystem::path& folder);

// Removes the records stored under the folder's lookup path and, while it exists, those with its
// identity key. Whether any was removed; the file is only written when one was.
Result<bool> forget_folder_trust(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::FingerprintParts> {
    static constexpr FieldOption fields[] = {
        {.member = "runs", .required = true},
        {.member = "env", .required = true},
        {.member = "folder", .required = true},
    };
};

template <>
struct Options<config::TrustRecord> {
    static constexpr FieldOption fields[] = {
        {.member = "path", .required = true},
        {.member = "fingerprint", .required = true},
        {.member = "parts", .omit_default = true},
        {.member = "git", .omit_default = true},
        {.member = "granted_at", .required = true},
    };
};

} // namespace wyvel::codec
