#include "core/project/trust_state.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/project/trust_digest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace wyvel::project {

namespace fs = std::filesystem;

std::string_view trust_state_text(TrustState state) {
    switch (state) {
    case TrustState::trusted: return "trusted";
    case TrustState::untrusted: return "untrusted";
    case TrustState::changed: return "changed";
    }
    return "untrusted";
}

std::expected<TrustFolder, ProjectError> resolve_trust_folder(const fs::path& folder) {
    auto canonical = config::canonical_folder(folder);
    std::optional<std::string> identity;
    if (canonical) identity = config::folder_identity_key(*canonical);
    if (!canonical || !identity)
        return std::unexpected(ProjectError{ProjectError::Kind::invalid,
                                            fmt::format("{} isn't a folder Quenlo can find.", folder.string()), {}});
    return TrustFolder{std::move(*canonical), std::move(*identity)};
}

config::TrustRecord make_trust_record(const fs::path& path, std::string identity, std::string fingerprint,
                                      std::optional<config::FingerprintParts> parts, std::optional<std::string> git) {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    std::uint64_t granted_at = 0;
    if (since_epoch.count() > 0) {
        // Milliseconds of a system clock fit 64 bits for the next few hundred million years.
        granted_at = static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
    }
    return {
        .path = utf8_lossy(path.string()),
        .identity = std::move(identity),
        .fingerprint = std::move(fingerprint),
        .parts = std::move(parts),
        .git = std::move(git),
        .granted_at = granted_at,
    };
}

void replace_trust_record(config::TrustStore& store, config::TrustRecord record) {
    std::erase_if(store.folders, [&](const config::TrustRecord& each) { return each.path == record.path; });
    store.folders.push_back(std::move(record));
}

TrustState trust_record_for_folder(const std::vector<config::TrustRecord>& records, const fs::path& folder,
                                   std::string_view fingerprint) {
    auto canonical = config::canonical_folder(folder);
    if (!canonical) return TrustState::untrusted;
    const std::string text = utf8_lossy(canonical->string());
    // Exact bytes: folders that differ only in letter case are different folders here.
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const config::TrustRecord& each) { return each.path == text; });
    if (record == records.end()) return TrustState::untrusted;
    auto identity = config::folder_identity_key(*canonical);
    if (identity && *identity == record->identity && !fingerprint.empty() && fingerprint == record->fingerprint)
        return TrustState::trusted;
    return TrustState::changed;
}

std::string_view changed_because_text(ChangedBecause part) {
    switch (part) {
    case ChangedBecause::runs: return "runs";
    case ChangedBecause::env: return "env";
    case ChangedBecause::folder: return "folder";
    }
    return "folder";
}

std::optional<ChangedBecause> trust_record_parts(const std::vector<config::TrustRecord>& records, const fs::path& folder,
                                                 const ProjectFile& project) {
    if (trust_record_for_folder(records, folder, project_trust_digest(folder, project)) != TrustState::changed)
        return std::nullopt;
    auto canonical = config::canonical_folder(folder);
    if (!canonical) return std::nullopt;
    const std::string text = utf8_lossy(canonical->string());
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const config::TrustRecord& each) { return each.path == text; });
    if (record == records.end()) return std::nullopt;
    auto identity = config::folder_identity_key(*canonical);
    if (!identity || *identity != record->identity) return ChangedBecause::folder;
    if (!record->parts) return std::nullopt;
    const auto fresh = project_trust_digests(folder, project);
    const auto& stored = *record->parts;
    // An unreadable file hides what it would run, so the folder itself is what changed.
    if (fresh.folder != stored.folder && project_trust_view(folder, project).unreadable) return ChangedBecause::folder;
    if (fresh.runs != stored.runs) return ChangedBecause::runs;
    if (fresh.env != stored.env) return ChangedBecause::env;
    if (fresh.folder != stored.folder) return ChangedBecause::folder;
    return std::nullopt;
}

TrustState folder_trust_state(const fs::path& data_dir, const fs::path& folder) {
    const config::TrustStore store = config::read_trust_file(data_dir);
    return trust_record_for_folder(store.folders, folder, folder_fingerprint(folder));
}

std::expected<void, ProjectError> write_trust_store(const fs::path& data_dir, const config::TrustStore& store) {
    auto saved = config::save_trust_store(data_dir, store);
    if (saved) return {};
    const auto kind = store.version >= 2 ? ProjectError::Kind::invalid : ProjectError::Kind::io;
    return std::unexpected(ProjectError{kind, saved.error().message(), saved.error().code()});
}

namespace {

std::optional<std::string> git_key_in(const config::TrustStore& store, const fs::path& folder) {
    auto canonical = config::canonical_folder(folder);
    if (!canonical) return std::nullopt;
    const auto text = utf8_lossy(canonical->string());
    auto record = std::ranges::find(store.folders, text, &config::TrustRecord::path);
    return record != store.folders.end() ? record->git : std::nullopt;
}

} // namespace

std::optional<std::string> recorded_git_key(const fs::path& data_dir, const fs::path& folder) {
    return git_key_in(config::read_trust_file(data_dir), folder);
}

std::expected<void, ProjectError> grant_folder_trust(const fs::path& data_dir, const fs::path& folder,
                                                     std::string_view shown, std::optional<std::string> git) {
    auto resolved = resolve_trust_folder(folder);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const ProjectFile project = read_project_files(resolved->path, "test");
    if (shown.empty() || project_trust_digest(resolved->path, project) != shown) {
        return std::unexpected(ProjectError{ProjectError::Kind::invalid,
                                            "What this folder runs changed after you reviewed it, so it wasn't "
                                            "trusted. Review it again, then trust it.",
                                            {}});
    }
    auto parts = project_trust_digests(resolved->path, project);
    config::TrustStore store = config::read_trust_file(data_dir);
    replace_trust_record(store, make_trust_record(resolved->path, std::move(resolved->identity), std::string(shown),
                                                  std::move(parts), std::move(git)));
    return write_trust_store(data_dir, store);
}

std::expected<bool, ProjectError> copy_folder_trust(const fs::path& data_dir, const fs::path& source,
                                                    const fs::path& target) {
    config::TrustStore store = config::read_trust_file(data_dir);
    const auto source_fingerprint = folder_fingerprint(source);
    if (trust_record_for_folder(store.folders, source, source_fingerprint) != TrustState::trusted) return false;
    auto resolved = resolve_trust_folder(target);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const ProjectFile project = read_project_files(resolved->path, "test");
    auto fingerprint = project_trust_digest(resolved->path, project);
    // A target that runs anything else is reviewed on its own.
    if (fingerprint != source_fingerprint) return false;
    replace_trust_record(store, make_trust_record(resolved->path, std::move(resolved->identity), std::move(fingerprint),
                                                  project_trust_digests(resolved->path, project),
                                                  git_key_in(store, source)));
    if (auto written = write_trust_store(data_dir, store); !written) return std::unexpected(std::move(written.error()));
    return true;
}

std::expected<bool, ProjectError> revoke_folder_trust(const fs::path& data_dir, const fs::path& folder) {
    config::TrustStore store = config::read_trust_file(data_dir);
    if (config::drop_folder_trust(store, folder) == 0) return false;
    if (auto written = write_trust_store(data_dir, store); !written) return std::unexpected(std::move(written.error()));
    return true;
}

void forget_gone_trusted_folders(const fs::path& data_dir) {
    auto store = config::read_trust_file(data_dir);
    const auto before = store.folders.size();
    std::erase_if(store.folders, [](const config::TrustRecord& record) {
        std::error_code ec;
        // Only a folder known to be gone is forgotten; one that can't be looked at stays.
        return fs::symlink_status(record.path, ec).type() == fs::file_type::not_found;
    });
    if (store.folders.size() == before) return;
    if (auto written = write_trust_store(data_dir, store); !written) {
        log::warn("wyvel_core::engine::project", "couldn't forget trusted folders that are gone",
                  {{"error", written.error().text}});
    }
}

} // namespace wyvel::project
