#include "core/config/secrets_file.hpp"

#include "core/base/log.hpp"
#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wyvel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "wyvel::config";

} // namespace

namespace detail {

std::optional<std::string> read_secrets_text(const fs::path& path, bool& too_large) {
    too_large = false;
    auto text = read_file_bounded(path, max_secrets_bytes);
    if (text) return std::move(*text);
    if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    if (text.error() == std::errc::file_too_large) {
        too_large = true;
        return std::nullopt;
    }
    log::error(log_target, "couldn't read a secrets file", {{"path", path.string()}, {"error", text.error().message()}});
    return std::nullopt;
}

std::optional<fs::path> set_aside_secrets(const fs::path& path, std::string error) {
    auto kept = platform::set_aside_path(path, "unreadable");
    if (auto moved = platform::rename_retrying(path, kept); !moved) {
        log::error(log_target, "a secrets file couldn't be read or set aside",
                   {{"path", path.string()}, {"error", error}, {"move_error", moved.error().message()}});
        return std::nullopt;
    }
    log::error(log_target, "a secrets file couldn't be read; it was set aside and its settings reset",
               {{"path", path.string()}, {"kept", kept.string()}, {"error", error}});
    return kept;
}

std::string secrets_error_text(const codec::CodecError& error) {
    std::string text = error.kind == codec::ErrorKind::syntax ? "the file isn't JSON" : "the JSON doesn't fit the record";
    if (error.position) text += fmt::format(" at line {} column {}", error.position->line, error.position->column);
    return text;
}

Status write_secrets_text(const fs::path& path, const nlohmann::ordered_json& value) {
    // Proves the old file readable: one the user can't read may hold secrets we'd otherwise lose.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != ENOENT) {
        std::error_code code(errno, std::generic_category());
        return fail(Error(fmt::format("{} can't be read ({}), so it wasn't replaced. Make it readable by your "
                                      "account, then try again",
                                      path.string(), code.message()),
                          code));
    }
    if (auto dir = path.parent_path(); !dir.empty()) {
        if (auto made = platform::ensure_private_dir(dir); !made) return made;
    }
    std::string text;
    try {
        text = value.dump(2);
    } catch (const nlohmann::json::exception&) {
        // Only ill-formed UTF-8 gets here; say where without echoing the secret.
        return fail(Error(fmt::format("couldn't write {}: a value isn't valid UTF-8", path.string()),
                          std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return platform::write_atomically(path, text);
}

} // namespace detail

void make_secrets_private(const fs::path& data_dir) {
    const fs::path folder = data_dir / "secrets";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return;
    if (auto made = platform::ensure_private_dir(folder); !made) {
        log::warn(log_target, "couldn't make the secrets folder private",
                  {{"path", folder.string()}, {"error", made.error().message()}});
        return;
    }
    // Stepped by hand: the range-for's increment throws where this should only log.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && !it->is_symlink(kind)) platform::make_private(it->path(), false);
    }
    if (ec)
        log::warn(log_target, "couldn't list the secrets folder", {{"path", folder.string()}, {"error", ec.message()}});
}

fs::path secrets_path(const fs::path& data_dir, std::string_view file_name) { return data_dir / "secrets" / file_name; }

} // namespace wyvel::config
