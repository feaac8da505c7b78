#pragma once
// The model runs of the changes screen: the chosen model made ready, one request answered as
// text, and the errors these features share.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/models/cancel_token.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/helper_protocol.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace wyvel::chat {

enum class AssistError { no_model, model, empty, unreadable, cancelled };

// The engine error of the kind; `text` is what no_model and model carry.
engine::EngineError assist_error(AssistError kind, std::string text = {});

asio::awaitable<engine::EngineResult<models::ChosenModel>> model_for_assist(std::shared_ptr<engine::Engine> engine);

// The whole answer's text; a stop ends it early with what came so far. `on_piece` sees each
// piece of text as it comes. `room` is passed to the helper as it is.
asio::awaitable<engine::EngineResult<std::string>> run_assist_model(
    std::shared_ptr<engine::Engine> engine, models::ChosenModel model, nlohmann::json request, std::uint32_t max_tokens,
    models::Sampling sampling, models::Room room, models::CancelToken stop,
    std::function<void(const std::string&)> on_piece = {});

} // namespace wyvel::chat
