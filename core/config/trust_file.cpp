#include "core/config/trust_file.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/secrets_file.hpp"
#include "core/platform/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace wyvel::config {
namespace {

namespace fs = std::filesystem;

fs::path trust_path(const fs::path& data_dir) { return data_dir / "trust.json"; }

// realpath(3): every link resolved; none when the path doesn't exist.
std::optional<fs::path> real_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

} // namespace

TrustStore read_trust_file(const fs::path& data_dir) {
    return read_secrets_file<TrustStore>(trust_path(data_dir)).record;
}

Status save_trust_store(const fs::path& data_dir, const TrustStore& store) {
    const fs::path path = trust_path(data_dir);
    if (store.version >= 2)
        return fail(fmt::format("{} was written by a newer Quenlo, so it wasn't replaced. Update Quenlo, then try again.",
                                path.string()));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != ENOENT) {
        std::error_code code(errno, std::generic_category());
        return fail(Error(fmt::format("{} can't be read ({}), so it wasn't replaced. Make it readable by your "
                                      "account, then try again.",
                                      path.string(), code.message()),
                          code));
    }
    TrustStore written = store;
    written.version = 1;
    std::string text;
    try {
        text = codec::encode_json(written).dump(2);
    } catch (const nlohmann::json::exception& error) {
        return fail(fmt::format("couldn't write {}: {}", path.string(), error.what()));
    }
    return platform::write_atomically(path, text);
}

std::optional<fs::path> canonical_folder(const fs::path& path) {
    auto resolved = real_path(path);
    struct stat st {};
    if (!resolved || ::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return resolved;
}

std::optional<std::string> folder_identity_key(const fs::path& path) {
    // O_PATH needs no read permission on the folder itself, as an attributes-only open.
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok || !S_ISDIR(st.st_mode)) return std::nullopt;
    return fmt::format("{:x}:{:x}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

std::string trust_lookup_path(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    absolute = absolute.lexically_normal();

    fs::path result;
    std::vector<fs::path> parts(absolute.begin(), absolute.end());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const fs::path& part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            result = result.parent_path();
            continue;
        }
        result /= part;
        if (auto canonical = real_path(result)) {
            result = *canonical;
            continue;
        }
        struct stat st {};
        if (::lstat(result.c_str(), &st) == 0) {
            // Something is there but can't be resolved (a dangling link, no access): the rest
            // is taken as written.
            for (std::size_t j = i + 1; j < parts.size(); ++j) result /= parts[j];
            break;
        }
    }
    return utf8_lossy(result.string());
}

std::size_t drop_folder_trust(TrustStore& store, const fs::path& folder) {
    const std::string lookup = trust_lookup_path(folder);
    std::optional<std::string> identity;
    if (auto canonical = canonical_folder(folder)) identity = folder_identity_key(*canonical);
    return std::erase_if(store.folders, [&](const TrustRecord& record) {
        return record.path == lookup || (identity && record.identity == *identity);
    });
}

Result<bool> forget_folder_trust(const fs::path& data_dir, const fs::path& folder) {
    TrustStore store = read_trust_file(data_dir);
    if (drop_folder_trust(store, folder) == 0) return false;
    if (auto saved = save_trust_store(data_dir, store); !saved) return std::unexpected(std::move(saved.error()));
    return true;
}

} // namespace wyvel::config
