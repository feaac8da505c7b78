#include "app/install/update_checks.hpp"

#include "app/install/folder_update.hpp"
#include "core/base/log.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/text/version_text.hpp"
#include "core/client/endpoint.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config_file.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/minisign.hpp"
#include "core/downloads/unpack.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

namespace wyvel::app {

namespace {

// The release key; a local update server (tests) names its own address and key in the environment.
constexpr std::string_view release_manifest = "https://downloads.quenlo.dev/updates/latest.json";
constexpr std::string_view release_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkFCQjg3QUVCMDZBRERFRQpSV1R1M1dxd3JvZTdhcWdMaWx2aVVnRm9OeThHVXFSV2JQV2JUY1B1dEg0cVo2U1JiTmNhV0tsUwo=";

std::int64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

[[maybe_unused]] std::string env_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

nlohmann::json update_status_value(const UpdateStatus& status) {
    nlohmann::json out = nlohmann::json::object();
    out["current"] = status.current;
    if (status.available) out["available"] = *status.available;
    if (status.notes) out["notes"] = *status.notes;
    if (status.last_checked_ms) out["lastCheckedMs"] = *status.last_checked_ms;
    return out;
}

UpdateSource update_source() {
#ifdef WYVEL_TEST_OVERRIDES
    return UpdateSource{env_or("QUENLO_UPDATE_URL", release_manifest), env_or("QUENLO_UPDATE_KEY", release_key)};
#else
    return UpdateSource{std::string(release_manifest), std::string(release_key)};
#endif
}

std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view manifest, std::string_view signature,
                                                                           const std::string& public_key_b64,
                                                                           std::string_view current) {
    if (downloads::check_minisign(manifest, base64_encode(signature), public_key_b64) != downloads::SignatureCheck::good)
        return std::unexpected(std::string(bad_update_signature));
    auto value = codec::parse_json(manifest).value_or(nullptr);
    if (!value.is_object() || !value.contains("version") || !value["version"].is_string() || !value.contains("url") ||
        !value["url"].is_string())
        return std::unexpected(std::string("The update server's manifest isn't one Quenlo can read. Try again later."));
    UpdateOffer offer{value["version"].get<std::string>(), std::nullopt, value["url"].get<std::string>()};
    if (auto notes = value.find("notes"); notes != value.end() && notes->is_string() && !notes->get<std::string>().empty())
        offer.notes = notes->get<std::string>();
    if (!compare_versions(offer.version, current)) return std::optional<UpdateOffer>();
    return std::optional(std::move(offer));
}

std::int64_t daily_interval_ms(std::int64_t nanoseconds_part) {
    const std::int64_t k = ((nanoseconds_part % 2001) * 150) / 1000;
    return (850 + k) * 86'400;
}

bool update_checks_enabled() {
    auto data = client::data_dir();
    if (!data) return true;
    auto loaded = config::load_config(*data);
    if (!loaded) return true;
    return loaded->config.preferences->check_for_updates;
}

asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> fetch_update_offer(UpdateHooks hooks) {
    const auto source = update_source();
    auto client = downloads::http_client();
    client.total_timeout = std::chrono::seconds(60);
    auto manifest = co_await downloads::http_get_text(client, source.manifest_url, {}, 1 << 20);
    if (!manifest) co_return std::unexpected("couldn't read the update manifest: " + manifest.error().message);
    auto signature = co_await downloads::http_get_text(client, source.manifest_url + ".minisig", {}, 64 << 10);
    if (!signature) co_return std::unexpected("couldn't read the update manifest's signature: " + signature.error().message);
    auto offer = read_update_manifest(*manifest, *signature, source.public_key_b64, QUENLO_VERSION);
    if (!offer && offer.error() == bad_update_signature && hooks.notify) hooks.notify(offer.error());
    co_return offer;
}

std::optional<std::filesystem::path> replaceable_app_file() {
    const char* image = std::getenv("APPIMAGE");
    if (!image || !*image || image[0] != '/') return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec)) return std::nullopt;
    return std::filesystem::path(image);
}

namespace {

// The offered build once its minisign signature (the build's address with ".minisig") matches
// Quenlo's key. Held in memory: a build is well under the limit, and nothing unchecked touches the disk.
asio::awaitable<std::expected<std::string, std::string>> signed_build(const UpdateOffer& offer) {
    auto client = downloads::http_client();
    auto signature = co_await downloads::http_get_text(client, offer.url + ".minisig", {}, 64 << 10);
    if (!signature) co_return std::unexpected("Couldn't download the update's signature: " + signature.error().message + ". Try again later.");
    constexpr std::uint64_t limit = std::uint64_t(1) << 30;
    auto build = co_await downloads::http_get_text(client, offer.url, {}, limit);
    if (!build) co_return std::unexpected("Couldn't download the update: " + build.error().message + ". Try again later.");
    if (downloads::check_minisign(*build, base64_encode(*signature), update_source().public_key_b64) != downloads::SignatureCheck::good)
        co_return std::unexpected(std::string(bad_update_signature));
    co_return std::move(*build);
}

// Unpacks the checked archive beside `folder` (the same file system, so the swap is one rename)
// and trades the folders; whatever is left of the attempt is removed either way.
std::expected<void, std::string> put_folder_in_place(const std::string& archive, const std::filesystem::path& folder) {
    const auto beside = folder.parent_path() / ("." + folder.filename().string() + ".update");
    const auto file = beside.string() + ".tar.gz";
    std::error_code ec;
    std::filesystem::remove_all(beside, ec);
    struct Tidy {
        std::filesystem::path a, b;
        ~Tidy() {
            std::error_code ignored;
            std::filesystem::remove_all(a, ignored);
            std::filesystem::remove(b, ignored);
        }
    } tidy{beside, file};
    if (auto written = platform::write_atomically(file, archive, 0600); !written)
        return std::unexpected("Couldn't put the update in place: " + written.error().message());
    if (auto unpacked = downloads::unpack_tar_gz_now(file, beside); !unpacked)
        return std::unexpected("Couldn't unpack the update: " + unpacked.error().text());
    auto root = unpacked_app_root(beside);
    if (!root) return std::unexpected(std::string("The update holds no Quenlo app, so Quenlo kept this version."));
    if (auto swapped = swap_app_folder(*root, folder); !swapped) return std::unexpected("Couldn't put the update in place: " + swapped.error());
    return {};
}

} // namespace

asio::awaitable<std::expected<void, std::string>> install_folder_update(UpdateOffer offer, std::filesystem::path folder) {
    auto build = co_await signed_build(offer);
    if (!build) co_return std::unexpected(build.error());
    auto put = [folder, bytes = std::move(*build)] { return put_folder_in_place(bytes, folder); };
    auto done = co_await run_blocking(std::move(put));
    if (!done) co_return std::unexpected(done.error().message());
    co_return *done;
}

asio::awaitable<std::expected<void, std::string>> install_update(UpdateOffer offer, std::filesystem::path target) {
    auto build = co_await signed_build(offer);
    if (!build) co_return std::unexpected(build.error());
    auto put = [target, bytes = std::move(*build)]() -> std::expected<void, std::string> {
        if (auto written = platform::write_atomically(target, bytes, 0755); !written)
            return std::unexpected("Couldn't put the update in place: " + written.error().message());
        std::error_code ec;
        std::filesystem::permissions(target, std::filesystem::perms(0755), ec);
        return {};
    };
    auto done = co_await run_blocking(std::move(put));
    if (!done) co_return std::unexpected(done.error().message());
    co_return *done;
}

asio::awaitable<std::expected<UpdateStatus, std::string>> run_update_check(Updates& updates, UpdateHooks hooks) {
    auto offer = co_await fetch_update_offer(hooks);
    if (!offer) co_return std::unexpected(offer.error());
    UpdateStatus status{QUENLO_VERSION, std::nullopt, std::nullopt, now_ms()};
    if (*offer) {
        status.available = (*offer)->version;
        status.notes = (*offer)->notes;
    }
    {
        std::lock_guard lock(updates.status_lock);
        updates.status = status;
    }
    if (hooks.emit) hooks.emit(update_status_value(status));
    co_return status;
}

nlohmann::json current_update_status(Updates& updates) {
    UpdateStatus copy;
    {
        std::lock_guard lock(updates.status_lock);
        copy = updates.status;
    }
    copy.current = QUENLO_VERSION;
    return update_status_value(copy);
}

asio::awaitable<void> schedule_update_checks(Updates& updates, UpdateHooks hooks) {
    co_await sleep_for(std::chrono::seconds(60));
    for (;;) {
        bool due = false;
        {
            std::lock_guard lock(updates.next_lock);
            due = !updates.next_check_ms || now_ms() >= *updates.next_check_ms;
        }
        const bool enabled = update_checks_enabled();
        if (due && enabled) {
            auto checked = co_await run_update_check(updates, hooks);
            std::int64_t next = 0;
            if (!checked) {
                log::info("quenlo_app", "couldn't check for a Quenlo update", {{"error", checked.error()}});
                next = now_ms() + 3'600'000;
            } else {
                if (checked->available) {
                    bool fresh = false;
                    {
                        std::lock_guard lock(updates.notified_lock);
                        fresh = updates.notified.insert(*checked->available).second;
                    }
                    if (fresh && hooks.notify)
                        hooks.notify(fmt::format("Quenlo {} is ready. Update from the notification area or Settings \u203a About.",
                                                 *checked->available));
                }
                const auto nanos = std::chrono::system_clock::now().time_since_epoch();
                next = now_ms() + (nanos.count() < 0 ? 86'400'000
                                                     : daily_interval_ms(std::chrono::duration_cast<std::chrono::nanoseconds>(nanos).count() %
                                                                         1'000'000'000));
            }
            std::lock_guard lock(updates.next_lock);
            updates.next_check_ms = next;
        }
        co_await sleep_for(std::chrono::seconds(900));
    }
}

} // namespace wyvel::app
