#include "core/runtimes/php/xdebug/xdebug_build.hpp"

#include "core/base/processors.hpp"
#include "core/base/utf8.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/unpack.hpp"
#include "core/downloads/verified_download.hpp"
#include "core/running/command.hpp"
#include "core/running/command_output.hpp"
#include "core/runtimes/installers/install_steps.hpp"
#include "core/runtimes/php/php_layout.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <deque>

namespace wyvel::runtimes::php {
namespace {

constexpr std::size_t kept_output = 64 * 1024;
constexpr std::size_t tail_lines = 5;

// Removed with everything in it when the build ends, whatever its outcome.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

downloads::InstallResult<fs::path> make_work_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return downloads::io_failure("/tmp", ec.message());
    std::string pattern = (temp / "wyvel-xdebug-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return downloads::io_failure(temp, std::strerror(errno));
    return fs::path(pattern);
}

BuildStep step(fs::path program, std::vector<std::string> args, const fs::path& cwd, const XdebugBuild& build,
               std::string label) {
    BuildStep out;
    out.command.program = program.string();
    out.command.args = std::move(args);
    out.command.cwd = cwd.string();
    out.path = build.path.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : build.path;
    out.label = std::move(label);
    return out;
}

downloads::InstallResult<void> copy_module(const fs::path& built, const fs::path& target) {
    // Copied beside the target first: a server starting meanwhile never loads half a module.
    const fs::path part = target.parent_path() / "xdebug.so.part";
    std::error_code ec;
    fs::copy_file(built, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return downloads::io_failure(target, ec.message());
    }
    return {};
}

asio::awaitable<downloads::InstallResult<void>> run_step(BuildStep next, std::chrono::milliseconds limit,
                                                         std::stop_token cancel) {
    auto job = [next = std::move(next), limit, cancel]() mutable {
        return run_build_step(std::move(next), limit, cancel);
    };
    auto ran = co_await run_blocking(std::move(job));
    if (!ran) co_return downloads::unavailable(ran.error().message());
    co_return std::move(*ran);
}

// A source archive downloaded into the work folder and unpacked beside itself.
asio::awaitable<downloads::InstallResult<void>> fetch_source(downloads::HttpClient client, std::string url,
                                                             fs::path archive) {
    if (auto got = co_await downloads::download_verified(std::move(client), std::move(url), archive, std::nullopt, {});
        !got)
        co_return std::unexpected(std::move(got.error()));
    co_return co_await downloads::unpack_tar_gz(archive, archive.parent_path());
}

} // namespace

std::string build_output_tail(std::string_view out, std::string_view err) {
    return running::last_lines(fmt::format("{}\n{}", utf8_lossy(out), utf8_lossy(err)), tail_lines);
}

downloads::InstallResult<void> run_build_step(BuildStep step, std::chrono::milliseconds limit, std::stop_token cancel) {
    step.command.env.emplace_back("PATH", step.path);
    auto ran = running::run_command_with_cancel(std::move(step.command), limit, kept_output, {}, std::move(cancel));
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            return downloads::unavailable(fmt::format("{} failed: it ran longer than {} s", step.label,
                                                      running::seconds_text(limit)));
        if (ran.error().code() == running::canceled_code)
            return downloads::unavailable(fmt::format("{} failed: Quenlo is shutting down", step.label));
        return downloads::unavailable(
            "Building Xdebug needs a C compiler and make. Install them with `sudo apt-get install build-essential "
            "autoconf`, then turn it on again.");
    }
    if (ran->status == 0) return {};
    const auto tail = build_output_tail(ran->stdout_bytes, ran->stderr_bytes);
    if (tail.find("autoconf") != std::string::npos)
        return downloads::unavailable(
            "Building Xdebug needs autoconf. Install it with `sudo apt-get install autoconf`, then turn Xdebug on "
            "again.");
    return downloads::unavailable(fmt::format("{} failed: {}", step.label, tail));
}

asio::awaitable<downloads::InstallResult<void>> build_xdebug_from_source(XdebugBuild build) {
    using Out = downloads::InstallResult<void>;
    const fs::path target = xdebug_dll_path(build.folder);
    if (is_plain_file(target)) co_return Out{};
    auto made = make_work_folder();
    if (!made) co_return std::unexpected(std::move(made.error()));
    WorkFolder work{*made};
    auto progress = [&build](std::string text) {
        if (build.progress) build.progress(std::move(text));
    };
    auto client = downloads::http_client();

    progress("Downloading PHP headers");
    auto php_url = fmt::format("{}/php-{}.tar.gz", build.php_distributions, build.release);
    if (auto got = co_await fetch_source(client, std::move(php_url), work.path / "php.tar.gz"); !got) co_return got;
    const fs::path php_source = work.path / fmt::format("php-{}", build.release);
    const fs::path prefix = work.path / "php";

    progress("Preparing PHP headers");
    auto configure_php = step(php_source / "configure",
                              {"--disable-all", "--without-pear", "--disable-cgi", "--disable-phpdbg",
                               "--without-sqlite3", "--without-libxml", "--without-iconv",
                               fmt::format("--prefix={}", prefix.string())},
                              php_source, build, "Configuring PHP");
    if (auto done = co_await run_step(std::move(configure_php), build.step_limit, build.cancel); !done) co_return done;
    auto headers = step("make", {"install-headers", "install-build", "install-programs"}, php_source, build,
                        "Installing PHP headers");
    if (auto done = co_await run_step(std::move(headers), build.step_limit, build.cancel); !done) co_return done;

    progress("Downloading Xdebug");
    auto xdebug_url = fmt::format("{}/xdebug-{}.tgz", build.xdebug_files, build.xdebug);
    if (auto got = co_await fetch_source(client, std::move(xdebug_url), work.path / "xdebug.tgz"); !got) co_return got;
    const fs::path source = work.path / fmt::format("xdebug-{}", build.xdebug);

    progress("Building Xdebug");
    auto phpize = step(prefix / "bin" / "phpize", {}, source, build, "phpize");
    if (auto done = co_await run_step(std::move(phpize), build.step_limit, build.cancel); !done) co_return done;
    auto configure = step(source / "configure",
                          {fmt::format("--with-php-config={}", (prefix / "bin" / "php-config").string())}, source,
                          build, "Configuring Xdebug");
    if (auto done = co_await run_step(std::move(configure), build.step_limit, build.cancel); !done) co_return done;
    auto make = step("make", {fmt::format("-j{}", usable_processors())}, source, build, "Building Xdebug");
    if (auto done = co_await run_step(std::move(make), build.step_limit, build.cancel); !done) co_return done;

    auto copy = [built = source / "modules" / "xdebug.so", target] { return copy_module(built, target); };
    auto copied = co_await run_blocking(std::move(copy));
    if (!copied) co_return downloads::unavailable("background task failed");
    co_return std::move(*copied);
}

} // namespace wyvel::runtimes::php
