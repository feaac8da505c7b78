#include "core/runtimes/installers/python.hpp"

#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_folders.hpp"
#include "core/engine/operations.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace wyvel::runtimes {

namespace {

// uv has no time limit of its own; these only stop a hung uv from holding a request forever.
constexpr std::chrono::minutes install_limit{30};
constexpr std::chrono::seconds list_limit{60};
constexpr std::size_t max_uv_output = 4 * 1024 * 1024;

platform::SpawnRequest uv_command(const std::filesystem::path& uv, std::vector<std::string> args,
                                  const std::string& path) {
    platform::SpawnRequest request;
    request.program = uv.string();
    request.args = std::move(args);
    request.env = {{"PATH", path}};
    return request;
}

std::string text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::string uv_missing_text() {
    return "Python needs uv. Install it with: curl -LsSf https://astral.sh/uv/install.sh | sh";
}

std::optional<std::filesystem::path> uv_at_hand(const engine::Engine& engine) {
    const auto& env = tool_env_of(engine);
    std::error_code ec;
    if (std::filesystem::is_regular_file(env.uv, ec)) return env.uv;
    return engine::find_uv_program(env.path, data_dir_of(engine) / "bin");
}

InstalledPythons parse_installed_pythons(std::string_view listing) {
    InstalledPythons out;
    auto doc = codec::parse_json(listing).value_or(nullptr);
    if (!doc.is_array()) return out;
    for (const auto& item : doc) {
        if (!item.is_object()) continue;
        if (text_member(item, "implementation") != "cpython") continue;
        if (text_member(item, "key").find("freethreaded") != std::string::npos) continue;
        auto version_member = item.find("version");
        if (version_member == item.end() || !version_member->is_string()) continue;
        const auto& version = version_member->get_ref<const std::string&>();
        // Pre-releases (3.14.0rc1) are never recorded.
        bool letters = false;
        for (char c : version) letters = letters || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letters) continue;
        auto first = version.find('.');
        auto second = first == std::string::npos ? first : version.find('.', first + 1);
        out.try_emplace(version.substr(0, second), version);
    }
    return out;
}

InstalledPythons list_installed_pythons(const std::filesystem::path& uv, const std::string& path,
                                        std::stop_token stop) {
    auto output = running::run_command_with_cancel(
        uv_command(uv, {"python", "list", "--only-installed", "--output-format", "json"}, path), list_limit,
        max_uv_output, {}, std::move(stop));
    // The exit status is not looked at: a listing printed with a failure still counts.
    if (!output) return {};
    return parse_installed_pythons(output->stdout_bytes);
}

asio::awaitable<void> refresh_installed_pythons(std::shared_ptr<engine::Engine> engine) {
    auto list = [uv = tool_env_of(*engine).uv, path = tool_env_of(*engine).path,
                 stop = runtimes_of(*engine)->stopping.get_token()] {
        return list_installed_pythons(uv, path, stop);
    };
    auto listed = co_await run_blocking(std::move(list));
    {
        std::lock_guard lock(runtimes_of(*engine)->pythons_lock);
        runtimes_of(*engine)->installed_pythons = listed ? std::move(*listed) : InstalledPythons{};
    }
    engine::emit_state_changed(*engine);
}

asio::awaitable<std::optional<std::string>> install_python(std::shared_ptr<engine::Engine> engine,
                                                           std::string version) {
    auto run = [uv = tool_env_of(*engine).uv, path = tool_env_of(*engine).path, version] {
        return running::run_command_with_timeout(uv_command(uv, {"python", "install", version}, path), install_limit,
                                                 max_uv_output);
    };
    auto ran = co_await run_blocking(std::move(run));
    std::optional<std::string> failure;
    if (!ran) {
        failure = uv_missing_text();
    } else if (ran->status != 0) {
        failure = std::string(trim_unicode_space(utf8_lossy(ran->stderr_bytes)));
    }
    co_await refresh_installed_pythons(engine);
    co_return failure;
}

} // namespace wyvel::runtimes
