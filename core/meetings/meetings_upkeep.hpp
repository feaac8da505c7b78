#pragma once
// The store upkeep's part in meeting notes: at start, meetings an earlier run left open are
// closed and summarized and the summary runner starts; each retention pass applies the age
// limits and closes meetings left open that aren't being recorded.

#include "core/base/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::meetings {

std::function<asio::awaitable<void>()> meetings_at_start(const std::shared_ptr<engine::Engine>& engine);
std::function<asio::awaitable<void>(std::int64_t now_ms)> meeting_retention(const std::shared_ptr<engine::Engine>& engine);

} // namespace wyvel::meetings
