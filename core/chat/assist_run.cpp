/*
 * Runs one request on the chosen model and gathers its streamed events into a single text. Callers
 * get the model from model_for_assist, then pass it to run_assist_model; both report failures
 * through assist_error, which fixes wording and status. The run and the reading loop work side by
 * side, joined by an event queue.
 */
#include "core/chat/assist_run.hpp"

#include "core/base/task.hpp"
#include "core/models/helper_session.hpp"

#include <variant>

namespace wyvel::chat {

// A kind without a case would come out as an empty sentence with status 409. The caller's text is
// the whole sentence for no_model but follows a prefix for model: "timed out" gives "The model
// couldn't answer: timed out".
engine::EngineError assist_error(AssistError kind, std::string text) {
    std::string sentence;
    std::uint16_t status = 409;
    switch (kind) {
    case AssistError::no_model: sentence = std::move(text); break;
    case AssistError::model:
        sentence = "The model couldn't answer: " + text;
        status = 500;
        break;
    case AssistError::empty:
        sentence = "The model wrote nothing. Try again, or choose another model in Settings \xe2\x80\xba Models.";
        status = 500;
        break;
    case AssistError::unreadable:
        sentence = "Quenlo's model didn't answer in the form Review needs. Try again, or choose a larger model in "
                   "Settings \xe2\x80\xba Models.";
        status = 500;
        break;
    case AssistError::cancelled: sentence = "Stopped."; break;
    }
    return engine::EngineError::wrap(engine::EngineErrorKind::assist, {std::move(sentence), std::nullopt, status});
}

asio::awaitable<engine::EngineResult<models::ChosenModel>> model_for_assist(std::shared_ptr<engine::Engine> engine) {
    auto chosen = co_await models::resolve_chosen_model(engine);
    if (auto* text = std::get_if<std::string>(&chosen)) co_return std::unexpected(assist_error(AssistError::no_model, *text));
    co_return std::get<models::ChosenModel>(std::move(chosen));
}

asio::awaitable<engine::EngineResult<std::string>> run_assist_model(
    std::shared_ptr<engine::Engine> engine, models::ChosenModel model, nlohmann::json request, std::uint32_t max_tokens,
    models::Sampling sampling, models::Room room, models::CancelToken stop, std::function<void(const std::string&)> on_piece) {
    models::ModelChat chat;
    chat.model.path = model.path.string();
    if (!model.template_.empty()) chat.model.template_ = model.template_;
    chat.model.context = model.context;
    chat.request = std::move(request);
    chat.max_tokens = max_tokens;
    chat.room = room;
    chat.sampling = sampling;
    auto events = std::make_shared<models::EventQueue>();
    models::stop_endpoint_completion(*engine);
    // Spawned, not awaited, so the loop below can drain the queue while the model writes.
    auto run = wyvel::spawn(co_await asio::this_coro::executor, models::run_model_chat(engine, std::move(chat), events, stop));
    std::string text;
    std::optional<std::string> done_text;
    while (auto event = co_await events->next()) {
        if (auto* delta = std::get_if<models::DeltaEvent>(&*event)) {
            if (delta->delta.is_object() && delta->delta.contains("content") && delta->delta["content"].is_string()) {
                const auto& piece = delta->delta["content"].get_ref<const std::string&>();
                if (piece.empty()) continue;
                text += piece;
                if (on_piece) on_piece(piece);
            }
        } else if (auto* done = std::get_if<models::DoneEvent>(&*event)) {
            if (done->message.is_object() && done->message.contains("content") && done->message["content"].is_string())
                done_text = done->message["content"].get<std::string>();
        }
    }
    auto ended = co_await run.join();
    if (!ended) co_return std::unexpected(assist_error(AssistError::model, ended.error().message()));
    // An error text after a stop is dropped, so the caller gets the partial text and has to test
    // its token itself, as both callers in assist_routes.cpp do.
    if (*ended && !stop.cancelled()) co_return std::unexpected(assist_error(AssistError::model, **ended));
    // The finished message outranks the pieces: with pieces "Fix" and " typo" and a final "Fix
    // typo.", the final text is returned.
    co_return done_text ? *done_text : text;
}

} // namespace wyvel::chat
