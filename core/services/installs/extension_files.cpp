#include "core/services/installs/extension_files.hpp"

#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace wyvel::services {

namespace fs = std::filesystem;
using downloads::InstallResult;

namespace {

constexpr int max_search_depth = 3;

bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) && !ec;
}

std::unexpected<downloads::InstallError> not_found(std::string_view folder) {
    return downloads::unavailable(fmt::format("PostgreSQL's {} folder wasn't found", folder));
}

struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text() { return std::strerror(errno); }

} // namespace

std::optional<fs::path> find_folder_holding(const fs::path& root, std::initializer_list<std::string_view> names) {
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return std::nullopt;
        std::vector<fs::path> subfolders;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::nullopt;
            std::error_code entry_ec;
            const auto name = it->path().filename().string();
            if (it->is_regular_file(entry_ec) && is_utf8(name))
                for (auto wanted : names)
                    if (name == wanted) return folder;
            if (depth < max_search_depth && it->is_directory(entry_ec)) subfolders.push_back(it->path());
        }
        for (auto& sub : subfolders) stack.emplace_back(std::move(sub), depth + 1);
    }
    return std::nullopt;
}

InstallResult<PostgresDirs> postgres_extension_dirs(const fs::path& install_folder) {
    auto library = find_folder_holding(install_folder, {"plpgsql.dll", "plpgsql.so", "plpgsql.dylib"});
    if (!library) return not_found("library");
    auto extension = find_folder_holding(install_folder, {"plpgsql.control"});
    if (!extension) return not_found("extension");
    if (!extension->has_parent_path() || extension->parent_path() == *extension) return not_found("share");
    return PostgresDirs{*library, *extension, extension->parent_path()};
}

InstallResult<void> collect_extension_files(const fs::path& source, const fs::path& destination,
                                            std::vector<PlannedFile>& plan) {
    std::error_code ec;
    const auto status = fs::symlink_status(source, ec);
    // A build without a "proj" folder copies nothing for it.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return downloads::io_failure(source, ec.message());
    if (fs::is_symlink(status))
        return downloads::unavailable(fmt::format("The download holds {}, which isn't a plain file, so Quenlo didn't "
                                                  "install it. Update Quenlo, then try again.",
                                                  utf8_lossy(source.filename().string())));
    if (!fs::is_directory(status)) {
        plan.emplace_back(source, destination);
        return {};
    }
    fs::directory_iterator it(source, ec);
    if (ec) return downloads::io_failure(source, ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return downloads::io_failure(source, ec.message());
        auto added = collect_extension_files(it->path(), destination / it->path().filename(), plan);
        if (!added) return added;
    }
    if (ec) return downloads::io_failure(source, ec.message());
    return {};
}

std::optional<fs::path> find_link_on_path(const fs::path& destination, const fs::path& file) {
    if (is_link(destination)) return destination;
    fs::path running = destination;
    for (const auto& part : file.lexically_relative(destination).parent_path()) {
        running /= part;
        if (is_link(running)) return running;
    }
    return std::nullopt;
}

std::pair<std::vector<PlannedFile>, std::vector<PlannedFile>> control_files_last(const std::vector<PlannedFile>& plan) {
    std::vector<PlannedFile> control, others;
    for (const auto& planned : plan) {
        // The text after the last dot, case-sensitive: "x.CONTROL" is an ordinary file.
        const auto name = planned.second.filename().string();
        const auto dot = name.rfind('.');
        const bool is_control = dot != std::string::npos && std::string_view(name).substr(dot + 1) == "control";
        (is_control ? control : others).push_back(planned);
    }
    return {std::move(control), std::move(others)};
}

InstallResult<void> replace_file_atomically(const fs::path& source, const fs::path& destination) {
    const fs::path working = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    FdClose in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return downloads::io_failure(source, errno_text());
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return downloads::io_failure(source, errno_text());

    std::string pattern = (working / ".wyvel-XXXXXX").string();
    FdClose out{::mkostemp(pattern.data(), O_CLOEXEC)};
    if (out.fd < 0) return downloads::io_failure(working, errno_text());
    const fs::path temp(pattern);
    auto drop = [&](std::string reason) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return downloads::io_failure(temp, std::move(reason));
    };

    char buffer[64 * 1024];
    while (true) {
        const auto got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return drop(errno_text());
        }
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            const auto put = ::write(out.fd, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                return drop(errno_text());
            }
            written += put;
        }
    }
    if (::fchmod(out.fd, info.st_mode & 07777) != 0) return drop(errno_text());
    if (::fsync(out.fd) != 0) return drop(errno_text());
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        const auto reason = errno_text();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return downloads::io_failure(destination, reason);
    }
    return {};
}

InstallResult<void> copy_extension_files_now(const UnpackedBuild& build, const std::vector<ExtensionFolder>& folders) {
    std::vector<PlannedFile> plan;
    for (const auto& folder : folders) {
        const auto first = plan.size();
        for (const auto& root : build.roots)
            if (auto added = collect_extension_files(root / folder.source, folder.destination, plan); !added)
                return added;
        for (auto i = first; i < plan.size(); ++i)
            if (auto link = find_link_on_path(folder.destination, plan[i].second))
                return downloads::unavailable(fmt::format("{} in PostgreSQL's install is a link, so Quenlo didn't copy "
                                                          "the extension through it. Remove the link, then try again.",
                                                          link->string()));
    }
    auto [control, others] = control_files_last(plan);
    others.insert(others.end(), control.begin(), control.end());
    for (const auto& [source, destination] : others) {
        if (destination.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(destination.parent_path(), ec);
            if (ec) return downloads::io_failure(destination.parent_path(), ec.message());
        }
        if (auto replaced = replace_file_atomically(source, destination); !replaced) return replaced;
    }
    return {};
}

boost::asio::awaitable<InstallResult<void>> copy_extension_files(UnpackedBuild build,
                                                                 std::vector<ExtensionFolder> folders) {
    // The job owns the build, so its temporary folder goes when the job ends, whatever the outcome.
    auto job = [build = std::make_shared<UnpackedBuild>(std::move(build)), folders = std::move(folders)]() mutable {
        auto done = copy_extension_files_now(*build, folders);
        build.reset();
        return done;
    };
    auto ran = co_await run_blocking(std::move(job));
    if (!ran) co_return downloads::unavailable(ran.error().message());
    co_return std::move(*ran);
}

} // namespace wyvel::services
