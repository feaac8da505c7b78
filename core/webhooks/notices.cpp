/*
 * Turns news from the delivery log into what the user sees, and saves stored deliveries as test
 * fixtures. A relay loop waits on the log's channel, has each settled summary judged for a notice,
 * and sends every summary on as a live event. Saving a fixture is a separate path: it loads the
 * delivery, finds the webhook's first destination, builds the JSON in memory and leaves the file
 * work to a blocking task. Expected failures on that path come back as error results with a text
 * for the user.
 */
#include "core/webhooks/notices.hpp"

#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/files.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/webhooks/definitions.hpp"
#include "core/webhooks/pipeline.hpp"
#include "core/webhooks/signatures.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace wyvel::webhooks {
namespace fs = std::filesystem;
namespace {

engine::NotificationInput notice(std::string text, std::string key, std::string target, engine::NotificationLamp lamp,
                                 std::optional<std::string> site) {
    engine::NotificationInput input;
    input.text = std::move(text);
    input.key = std::move(key);
    input.actions.push_back({"Open", config::ActionKind::open, std::move(target), std::nullopt});
    input.lamp = lamp;
    input.category = config::NotificationCategory::webhooks;
    input.site = std::move(site);
    return input;
}

// Leaves out headers that belong to the connection or were added on the way, whatever their case:
// `Host` matches the list, and `CF-Ray` and `X-Forwarded-For` match the prefixes.
bool keep_fixture_header(std::string_view name) {
    for (std::string_view dropped : {"host", "cdn-loop", "connection", "content-length"})
        if (ascii_iequals(name, dropped)) return false;
    auto lower = std::string(name);
    // Goes through `unsigned char` because `tolower` is undefined for negative values, which a
    // plain `char` can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return !lower.starts_with("cf-") && !lower.starts_with("x-forwarded-");
}

// nlohmann's default json keeps members sorted by key in byte order, the last of a repeated key.
nlohmann::json fixture_body(const std::string& raw) {
    // A body that isn't JSON is kept as a JSON string, with invalid UTF-8 replaced, so the fixture
    // always has a `body` that can be written.
    auto parsed = codec::read_json<nlohmann::json>(raw);
    if (parsed) return std::move(*parsed);
    return utf8_lossy(raw);
}

} // namespace

// Picks at most one notice by outcome; a caught delivery gives none.
void notify_webhook_outcome(engine::Engine& engine, const DeliverySummary& summary) {
    const auto config = engine::config_snapshot(engine);
    const auto definitions = webhook_definitions(config);
    std::string name = summary.webhook;
    std::optional<std::string> site;
    if (auto found = definitions.find(summary.webhook); found != definitions.end()) {
        // The webhook's id stands in for the name when the webhook has none or is no longer
        // defined. In the latter case there is no site either.
        if (found->second.name) name = *found->second.name;
        if (!found->second.destinations.empty()) site = found->second.destinations.front().site;
    }
    const auto delivery_target = fmt::format("delivery:{}", summary.id);
    switch (summary.outcome) {
    case DeliveryOutcome::caught: return;
    case DeliveryOutcome::held: {
        if (!notice_once(engine, summary.id, "held")) return;
        const auto key = "held:" + summary.webhook;
        // Adds this delivery to the recent notices under the same key: with two already there, the
        // text speaks of 3 deliveries.
        const auto count = engine::recent_notification_count(engine, key, now_ms()) + 1;
        auto text = count == 1 ? fmt::format("A delivery to {} is held. Release it when you're ready.", name)
                               : fmt::format("{} deliveries to {} are held. Release them when you're ready.", count, name);
        engine::raise_notification(engine, notice(std::move(text), key, "webhook:" + summary.webhook,
                                                  engine::NotificationLamp::start, site));
        return;
    }
    case DeliveryOutcome::rejected:
        if (!notice_once(engine, summary.id, "rejected")) return;
        engine::raise_notification(
            engine, notice(fmt::format("A delivery to {} failed its signature check. Check the webhook's secret matches "
                                       "the provider's.",
                                       name),
                           "rejected:" + name, delivery_target, engine::NotificationLamp::fail, site));
        return;
    case DeliveryOutcome::forwarded: {
        // Only 200 to 299 counts as success. A missing status means that no answer came, and it
        // goes on to the failure notice.
        if (summary.status && *summary.status >= 200 && *summary.status <= 299) return;
        if (!notice_once(engine, summary.id, "failed")) return;
        // Site `shop` with the top-level domain `test` reads as shop.test; without a destination
        // the text speaks of the site in general.
        const auto target = site ? fmt::format("{}.{}", *site, config.tld) : std::string("your site");
        const auto detail = summary.status ? fmt::format("{} answered {}", target, *summary.status)
                                           : fmt::format("Quenlo couldn't reach {}", target);
        engine::raise_notification(
            engine, notice(fmt::format("A delivery to {} failed: {}. Open it to see the reply, then resend it.", name, detail),
                           "failed:" + name, delivery_target, engine::NotificationLamp::fail, site));
        return;
    }
    }
}

// Holds the log but only a weak reference to the engine, so this loop doesn't keep the engine
// alive. It ends when the channel closes, or at the next news after the engine is gone.
asio::awaitable<void> relay_delivery_news(std::weak_ptr<engine::Engine> weak, std::shared_ptr<DeliveryLog> log) {
    auto receiver = log->news.subscribe();
    while (true) {
        auto received = co_await receiver.recv();
        if (received.kind == RecvKind::closed) co_return;
        // Other kinds carry no summary to read, so the loop just waits for the next one.
        if (received.kind != RecvKind::value) continue;
        // The strong reference lasts for one pass and is released before the next wait.
        auto engine = weak.lock();
        if (!engine) co_return;
        // A forwarded delivery's first summary has no outcome yet: only the settled one is judged.
        if (received.value->settled) notify_webhook_outcome(*engine, received.value->summary);
        // Sent for unsettled summaries too, so listeners see a delivery before its outcome is
        // known.
        events_of(*engine)->send(api::Event(received.value->summary));
    }
}

// Replaces each character outside ASCII letters, digits, `-`, `.` and `_` with one underscore,
// however many bytes it takes: `payé/ok` becomes `pay__ok`. Path separators can't get through, so
// the result is a single path component.
std::string fixture_file_stem(std::string_view name) {
    std::string stem;
    for (std::size_t at = 0; at < name.size();) {
        const auto start = at;
        // Moves `at` past one whole character. A distance of more than one byte therefore marks it
        // as not ASCII.
        next_scalar(name, at);
        const char c = name[start];
        const bool kept = at == start + 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
        stem.push_back(kept ? c : '_');
    }
    return stem;
}

asio::awaitable<engine::EngineResult<fs::path>> save_delivery_fixture(std::shared_ptr<engine::Engine> engine,
                                                                      std::uint64_t id) {
    using engine::EngineError;
    auto stored = co_await load_delivery(webhooks_of(*engine)->log, id);
    if (!stored) co_return std::unexpected(EngineError::invalid(not_kept(id)));
    auto found = find_webhook_settings(*engine, stored->record.webhook);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (found->settings.destinations.empty())
        co_return std::unexpected(EngineError::invalid("Add a site under Send to first: fixtures are saved in its folder."));
    auto site = sites::site_by_name(*engine, found->settings.destinations.front().site);
    if (!site) co_return std::unexpected(std::move(site.error()));
    // A hand-edited name that isn't a plain label must not lead the file elsewhere.
    const auto folder_name = found->settings.name && !webhook_name_error(*found->settings.name) ? *found->settings.name
                                                                                                : found->id;
    const auto root = site->folder / "tests" / "fixtures" / "webhooks";
    const auto folder = root / folder_name;
    // Without an event the id names the file: delivery 17 gives `delivery-17`.
    const auto stem = fixture_file_stem(stored->record.event.value_or(fmt::format("delivery-{}", id)));

    nlohmann::json fixture = nlohmann::json::object();
    fixture["body"] = fixture_body(*stored->raw);
    fixture["event"] = stored->record.event ? nlohmann::json(*stored->record.event) : nlohmann::json(nullptr);
    auto headers = nlohmann::json::object();
    // A JSON object holds one value per name, so of a repeated header the last value stays.
    for (const auto& [name, value] : stored->record.headers)
        if (keep_fixture_header(name)) headers[name] = value;
    fixture["headers"] = std::move(headers);
    // Text outside ASCII is written as it is. The `replace` handler matters for header values with
    // invalid UTF-8, on which `dump` would otherwise throw.
    auto text = fixture.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    // Captures copies of all it needs, because it runs as a blocking task apart from this
    // coroutine.
    auto write = [folder, root, stem, text = std::move(text)]() -> engine::EngineResult<fs::path> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(EngineError::other(fmt::format("Couldn't create {}: {}", folder.string(), ec.message())));
        // Links are resolved after the folder exists. If the webhook's folder is a link to another
        // place, its real parent differs from the real root and nothing is written.
        auto real_root = fs::weakly_canonical(root, ec);
        auto real_folder = fs::weakly_canonical(folder, ec);
        if (ec || real_folder.parent_path() != real_root)
            return std::unexpected(EngineError::other(fmt::format("Couldn't create {}: it leads outside the site", folder.string())));
        auto path = folder / (stem + ".json");
        // Looks for the first free name, so saving the same event again gives `invoice.paid.json`,
        // then `invoice.paid-2.json`. It also stops when the check itself fails.
        for (int n = 2; fs::exists(path, ec) && !ec; ++n) path = folder / fmt::format("{}-{}.json", stem, n);
        if (auto written = platform::write_atomically(path, text, 0644); !written)
            return std::unexpected(EngineError::other(fmt::format("Couldn't write {}: {}", path.string(), written.error().message())));
        return path;
    };
    auto done = co_await run_blocking(std::move(write));
    // This error is that of the blocking run itself; the result of the write is inside `done` and
    // is handed on below, error or path.
    if (!done) co_return std::unexpected(EngineError::other(done.error().message()));
    co_return std::move(*done);
}

} // namespace wyvel::webhooks
