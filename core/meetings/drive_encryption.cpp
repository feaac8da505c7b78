#include "core/meetings/drive_encryption.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace wyvel::meetings {

namespace {

namespace fs = std::filesystem;

bool is_crypt_mapping(const fs::path& device) {
    std::ifstream uuid(device / "dm" / "uuid");
    std::string text;
    return uuid && std::getline(uuid, text) && text.starts_with("CRYPT-");
}

// The device or any it is built on (LVM over LUKS), a few levels down.
bool encrypted_below(const fs::path& device, int depth) {
    if (is_crypt_mapping(device)) return true;
    if (depth == 0) return false;
    std::error_code ec;
    for (fs::directory_iterator it(device / "slaves", ec), end; !ec && it != end; it.increment(ec))
        if (encrypted_below(fs::canonical(it->path(), ec), depth - 1)) return true;
    return false;
}

} // namespace

std::optional<bool> system_drive_encryption() {
    struct stat root {};
    if (::stat("/", &root) != 0) return std::nullopt;
    const fs::path device = fmt::format("/sys/dev/block/{}:{}", major(root.st_dev), minor(root.st_dev));
    std::error_code ec;
    const auto resolved = fs::canonical(device, ec);
    // No block device beneath (an overlay, a network file system): nothing to tell.
    if (ec) return std::nullopt;
    return encrypted_below(resolved, 4);
}

} // namespace wyvel::meetings
