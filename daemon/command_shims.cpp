#include "daemon/command_shims.hpp"

#include "core/base/log.hpp"
#include "core/base/quoting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";
// A shim is a line or two; anything bigger is not ours and gets replaced.
constexpr std::size_t max_shim_bytes = 64 * 1024;

std::optional<std::string> read_small(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_shim_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Temporary file beside it, fsync, rename: a reader never sees half a script.
std::error_code write_script(const std::filesystem::path& path, const std::string& text) {
    auto temp = path;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = {errno, std::generic_category()};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!ec && ::fchmod(fd, 0755) != 0) ec = {errno, std::generic_category()};
    if (!ec && ::fsync(fd) != 0) ec = {errno, std::generic_category()};
    ::close(fd);
    if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = {errno, std::generic_category()};
    if (ec) ::unlink(temp.c_str());
    return ec;
}

} // namespace

std::optional<std::filesystem::path> cli_exe_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto client = self.parent_path() / "wyvel";
    if (!std::filesystem::is_regular_file(client, ec)) return std::nullopt;
    return client;
}

std::string shim_text(const std::filesystem::path& client, std::string_view tool) {
    std::string text = "#!/bin/sh\nexec " + sh_quote(client.string());
    if (!tool.empty()) text += " " + std::string(tool);
    text += " \"$@\"\n";
    return text;
}

void write_command_shims(const std::filesystem::path& data_dir, const std::filesystem::path& client) {
    struct Row {
        const char* name;
        std::string_view tool;
    };
    const Row rows[] = {{"php", "php"}, {"composer", "composer"}, {"sendmail", "sendmail"}, {"wyvel", ""}};
    for (const Row& row : rows) {
        const auto path = data_dir / "bin" / row.name;
        const auto text = shim_text(client, row.tool);
        struct stat st {};
        const bool executable = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0755;
        if (executable && read_small(path) == text) continue;
        if (auto ec = write_script(path, text)) {
            log::warn(target, "couldn't write the shim", {{"error", ec.message()}, {"name", row.name}});
        }
    }
}

} // namespace wyvel::daemon
