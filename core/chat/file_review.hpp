#pragma once
// The model's review of one changed file: its added lines (or the selected ones) go to the model,
// and its comments replace the model's earlier, unkept ones on that file.

#include "core/chat/review_prompt.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/models/cancel_token.hpp"
#include "core/reviews/comments.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

asio::awaitable<engine::EngineResult<std::vector<reviews::ChangeComment>>> review_file_change(
    std::shared_ptr<engine::Engine> engine, std::string site, std::string path, std::optional<Selection> selection);
void cancel_review(engine::Engine& engine, const std::string& site, const std::string& path);

} // namespace wyvel::chat
