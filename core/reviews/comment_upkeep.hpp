#pragma once
// The store upkeep's step for review comments: resolved ones go once their resolution is older
// than the AI settings' `commentDays`, and the unresolved ones of a site that no longer exists once
// its newest comment is 90 days old.

#include "core/base/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::reviews {

inline constexpr std::uint64_t gone_site_comment_ms = 7'776'000'000;  // 90 days

std::function<asio::awaitable<void>(std::int64_t now_ms)> comment_retention(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::reviews
