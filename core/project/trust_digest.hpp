#pragma once
// What a folder's project files make it run, reduced to SHA-256 digests. The hashed bytes are a
// stored format: a fingerprint must keep matching across versions while the files say the same
// things, so only what runs (processes, services, variables, a .git entry, an unreadable file)
// takes part, never versions, document roots, aliases or HTTPS.

#include "core/config/trust_file.hpp"
#include "core/project/file/project_file.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace wyvel::project {

struct TrustView {
    std::map<std::string, std::string> env;
    bool hooks = false;  // the folder holds a .git entry
    std::map<std::string, ProcessDefinition> processes;
    std::map<std::string, ServiceAsk> services;
    bool unreadable = false;  // a project file exists but couldn't be read

    bool operator==(const TrustView&) const = default;
};

// Reads nothing but whether the folder's .git entry exists.
TrustView project_trust_view(const std::filesystem::path& folder, const ProjectFile& project);

// 64 lower-case hex digits. Never fail.
std::string project_trust_digest(const std::filesystem::path& folder, const ProjectFile& project);
config::FingerprintParts project_trust_digests(const std::filesystem::path& folder, const ProjectFile& project);

// Reads the folder's project files (domain "test") and digests them. Blocks.
std::string folder_fingerprint(const std::filesystem::path& folder);

// The compact JSON text of a trust view as hashed after the fingerprint's domain line.
std::string trust_view_json(const TrustView& view);

} // namespace wyvel::project
