#include "core/models/model_routes.hpp"

#include "core/api/bodies/ai_bodies.hpp"
#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/widened_json.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/config.hpp"
#include "core/downloads/resumable_download.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/models/ai_settings.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/model_catalogue.hpp"
#include "core/models/endpoint.hpp"
#include "core/models/endpoint_key.hpp"
#include "core/models/helper_session.hpp"
#include "core/models/models_of.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>

namespace wyvel::models {
namespace {

using api::http::verb;
constexpr std::string_view ai_target = "wyvel_core::engine::ai";
constexpr std::string_view stopped_text = "Download stopped. It picks up where it left off next time.";

asio::awaitable<downloads::InstallResult<std::vector<runtimes::Model>>> fetch_models(std::shared_ptr<engine::Engine> engine,
                                                                                    bool retry) {
    auto got = co_await runtimes_of(*engine)->builds.get(retry);
    remember_catalogue(*engine, got);
    if (!got) co_return std::unexpected(got.error());
    co_return valid_model_entries((*got)->models);
}

api::Response engine_failure(std::string text, engine::EngineErrorKind kind = engine::EngineErrorKind::other) {
    return engine::engine_error_response(engine::EngineError{kind, std::move(text)});
}

api::Response key_answer(const std::string& key) { return api::json_response(nlohmann::json{{"key", key}}); }

asio::awaitable<api::Response> endpoint_route(api::Call call, api::EndpointChange body) {
    const bool on = body.on;
    auto changed = engine::change_settings(*call.engine, [on](config::Config& c) { c.ai->endpoint = on; });
    if (!changed) co_return engine::engine_error_response(changed.error());
    co_await start_model_endpoint(call.engine);
    co_return api::ok_response();
}

asio::awaitable<api::Response> ai_settings_route(api::Call call, api::AiSettingsBody body) {
    auto applied = apply_ai_settings(*call.engine, body);
    if (!applied) co_return engine::engine_error_response(applied.error());
    // Clients and the voice helper follow the settings through the state event.
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

// Both key routes touch ai.json, so they run off the daemon's threads.
asio::awaitable<api::Response> key_route(api::Call call, engine::EngineResult<std::string> (*get)(engine::Engine&)) {
    auto engine = call.engine;
    auto work = [engine, get] { return get(*engine); };
    auto key = co_await run_blocking(std::move(work));
    if (!key) co_return engine_failure(key.error().message());
    if (!*key) co_return engine::engine_error_response(key->error());
    co_return key_answer(**key);
}

asio::awaitable<api::Response> endpoint_key_route(api::Call call) { return key_route(std::move(call), read_endpoint_key); }

asio::awaitable<api::Response> new_endpoint_key_route(api::Call call) {
    return key_route(std::move(call), rotate_endpoint_key);
}

asio::awaitable<api::Response> choice_route(api::Call call, api::ModelChoiceBody body) {
    if (body.job != "speech" && body.job != "language")
        co_return engine_failure("There's no job called " + body.job, engine::EngineErrorKind::invalid);
    std::optional<config::ModelChoice> choice;
    if (body.id) choice = config::ModelChoice{*body.id, body.quant};
    const bool speech = body.job == "speech";
    auto changed = engine::change_settings(*call.engine, [&](config::Config& c) {
        (speech ? c.ai->speech_model : c.ai->language_model) = choice;
    });
    if (!changed) co_return engine::engine_error_response(changed.error());
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

void stop_model_download(engine::Engine& engine, const std::string& key) {
    auto& models = *models_of(engine);
    std::lock_guard hold(models.pulls_lock);
    if (auto it = models.model_pulls.find(key); it != models.model_pulls.end()) it->second.stop.cancel();
}

bool pull_running(engine::Engine& engine, const std::string& key) {
    auto& models = *models_of(engine);
    std::lock_guard hold(models.pulls_lock);
    return models.model_pulls.contains(key);
}

asio::awaitable<api::Response> cancel_route(api::Call call) {
    stop_model_download(*call.engine, call.captures[0] + "/" + call.captures[1]);
    co_return api::ok_response();
}

// The model file, then its part file; a missing one is no error. The first failure stops.
std::optional<std::string> remove_model_files(const std::filesystem::path& path) {
    for (const auto& p : {path, downloads::part_path_of(path)}) {
        std::error_code ec;
        std::filesystem::remove(p, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return p.string() + ": " + ec.message();
    }
    return std::nullopt;
}

asio::awaitable<api::Response> delete_route(api::Call call) {
    auto engine = call.engine;
    const auto id = call.captures[0];
    const auto quant = call.captures[1];
    auto valid = co_await fetch_models(engine, false);
    if (!valid) co_return engine_failure(valid.error().text());
    const runtimes::ModelFile* file = nullptr;
    for (const auto& m : *valid) {
        if (m.id != id) continue;
        for (const auto& f : m.files)
            if (f.quant == quant) {
                file = &f;
                break;
            }
        break;
    }
    if (!file) co_return engine_failure("There's no " + id + " " + quant + " to delete", engine::EngineErrorKind::invalid);
    // A running pull is stopped and waited for (for a while), so that its last rename can't bring
    // the file back after it was deleted.
    const auto key = id + "/" + quant;
    stop_model_download(*engine, key);
    for (int i = 0; i < 300 && pull_running(*engine, key); ++i) co_await sleep_for(std::chrono::milliseconds(100));
    auto remove = [path = model_file_path(*engine, file->sha256)] { return remove_model_files(path); };
    auto removed = co_await run_blocking(std::move(remove));
    if (!removed) co_return engine_failure(removed.error().message());
    if (*removed) co_return engine_failure(**removed);
    auto changed = engine::change_settings(*engine, [&](config::Config& c) {
        for (auto* choice : {&c.ai->speech_model, &c.ai->language_model}) {
            if (*choice && (*choice)->id == id && (!(*choice)->quant || *(*choice)->quant == quant)) choice->reset();
        }
    });
    if (!changed) co_return engine::engine_error_response(changed.error());
    engine::emit_state_changed(*engine);
    co_return api::ok_response();
}

// Free space less what the other running pulls still have to write, so parallel pulls can't
// each count on the same room.
downloads::FreeSpace reserving_free_space(std::weak_ptr<engine::Engine> weak, std::string key) {
    return [weak, key](const std::filesystem::path& folder) -> downloads::InstallResult<std::uint64_t> {
        auto free = downloads::statvfs_free_space(folder);
        auto engine = weak.lock();
        if (!free || !engine) return free;
        std::uint64_t reserved = 0;
        auto& models = *models_of(*engine);
        std::lock_guard hold(models.pulls_lock);
        for (const auto& [k, pull] : models.model_pulls)
            if (k != key) reserved += pull.reserved;
        return *free > reserved ? *free - reserved : 0;
    };
}

asio::awaitable<void> run_model_pull(std::shared_ptr<engine::Engine> engine, std::string key, runtimes::ModelFile file,
                                     std::filesystem::path dest, CancelToken stop) {
    std::error_code ec;
    std::filesystem::create_directories(dest.parent_path(), ec);
    ::chmod(dest.parent_path().c_str(), 0700);
    downloads::PullProgress progress;
    std::weak_ptr<engine::Engine> weak = engine;
    progress.report = [weak, key](float fraction) {
        auto e = weak.lock();
        if (!e) return;
        {
            std::lock_guard hold(models_of(*e)->pulls_lock);
            if (auto it = models_of(*e)->model_pulls.find(key); it != models_of(*e)->model_pulls.end())
                it->second.progress = fraction;
        }
        engine::emit_state_changed(*e);
    };
    progress.stopped = [stop] { return stop.cancelled(); };
    downloads::ResumableFile resumable{.url = file.url, .dest = dest, .sha256 = file.sha256, .size = file.size};
    auto executor = co_await asio::this_coro::executor;
    auto task = spawn(executor, downloads::download_resumable(progress, downloads::http_client(), resumable,
                                                              reserving_free_space(engine, key)),
                      OnDrop::abort);
    std::optional<std::string> failure;
    for (;;) {
        if (task.finished()) {
            auto result = co_await task.join();
            if (!result) failure = result.error().message();
            else if (!*result) failure = result->error().text();
            // A stop ends the transfer from inside; it tells its own reason.
            if (failure && stop.cancelled()) failure = std::string(stopped_text);
            break;
        }
        if (stop.cancelled()) {
            task.abort();
            co_await task.join();
            failure = std::string(stopped_text);
            break;
        }
        // The stop and the download's end are both noticed within a tenth of a second.
        co_await sleep_for(std::chrono::milliseconds(100));
    }
    auto& models = *models_of(*engine);
    {
        std::lock_guard hold(models.pulls_lock);
        models.model_pulls.erase(key);
        if (failure) models.pull_errors[key] = *failure;
    }
    if (failure) log::warn(ai_target, "model download failed: " + *failure, {{"model", key}});
    engine::emit_state_changed(*engine);
}

asio::awaitable<api::Response> pull_route(api::Call call) {
    auto engine = call.engine;
    const auto id = call.captures[0];
    const auto quant = call.captures[1];
    auto valid = co_await fetch_models(engine, true);
    if (!valid) co_return engine_failure(valid.error().text());
    auto model = std::find_if(valid->begin(), valid->end(), [&](const runtimes::Model& m) { return m.id == id; });
    if (model == valid->end()) co_return engine_failure("There's no model called " + id, engine::EngineErrorKind::invalid);
    auto file = std::find_if(model->files.begin(), model->files.end(), [&](const auto& f) { return f.quant == quant; });
    if (file == model->files.end())
        co_return engine_failure(model->name + " has no " + quant + " file", engine::EngineErrorKind::invalid);
    const auto key = id + "/" + quant;
    const auto dest = model_file_path(*engine, file->sha256);
    ModelsState::Pull pull;
    std::error_code ec;
    const auto have = std::filesystem::file_size(downloads::part_path_of(dest), ec);
    pull.reserved = file->size > (ec ? 0 : have) ? file->size - (ec ? 0 : have) : 0;
    auto stop = pull.stop;
    {
        auto& models = *models_of(*engine);
        std::lock_guard hold(models.pulls_lock);
        if (models.model_pulls.contains(key)) co_return api::ok_response();
        models.model_pulls.emplace(key, std::move(pull));
        models.pull_errors.erase(key);
    }
    engine::emit_state_changed(*engine);
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(unstranded(executor), run_model_pull(engine, key, *file, dest, stop), asio::detached);
    co_return api::ok_response();
}

asio::awaitable<api::Response> refresh_route(api::Call call) {
    auto got = co_await fetch_models(call.engine, true);
    engine::emit_state_changed(*call.engine);
    if (!got) co_return engine_failure(got.error().text());
    co_return api::ok_response();
}

asio::awaitable<api::Response> models_route(api::Call call) {
    co_return api::json_text(api::http::status::ok, codec::write_widened_json(models_view(*call.engine)));
}

} // namespace

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    write_llm_status(engine, state.llm.phase, state.llm.backend, state.llm.model, state.llm.error);
    state.endpoint.port = models_of(engine)->endpoint_port;
    state.models = models_view(engine);
}

void add_routes(api::Router& router) {
    api::add(router, verb::post, "/v1/ai/settings", api::with_body<api::AiSettingsBody>(ai_settings_route));
    api::add(router, verb::post, "/v1/ai/endpoint", api::with_body<api::EndpointChange>(endpoint_route));
    router.add(verb::get, "/v1/ai/endpoint/key", endpoint_key_route);
    router.add(verb::post, "/v1/ai/endpoint/key", new_endpoint_key_route);
    router.add(verb::get, "/v1/ai/models", models_route);
    router.add(verb::post, "/v1/ai/models/refresh", refresh_route);
    api::add(router, verb::post, "/v1/ai/models/choice", api::with_body<api::ModelChoiceBody>(choice_route));
    router.add(verb::post, "/v1/ai/models/{id}/{quant}/pull", pull_route);
    router.add(verb::post, "/v1/ai/models/{id}/{quant}/cancel", cancel_route);
    router.add(verb::delete_, "/v1/ai/models/{id}/{quant}", delete_route);
}

} // namespace wyvel::models
