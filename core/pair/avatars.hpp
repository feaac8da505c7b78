#pragma once
// Avatars: any PNG, JPEG or WebP made into one 96 × 96 JPEG of at most 16 KiB. The user's own is
// kept in <data>/pair/avatar.jpg; a peer's is decoded and made again under tight limits before it
// is kept or shown. Blocking: callers run these on the blocking pool.

#include "core/engine/engine_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::pair {

struct DecodeLimits {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t memory = 0;
};
inline constexpr DecodeLimits own_picture_limits{16'384, 16'384, 256ull * 1024 * 1024};
inline constexpr DecodeLimits peer_picture_limits{512, 512, 8ull * 1024 * 1024};

enum class AvatarError { too_big, unreadable, cannot_shrink };
std::string avatar_error_text(AvatarError error);

// The avatar JPEG's bytes.
std::expected<std::string, AvatarError> shrink_avatar(std::string_view picture, const DecodeLimits& limits);

// The saved JPEG's bytes.
std::expected<std::string, engine::EngineError> save_own_avatar(std::string_view picture,
                                                                const std::filesystem::path& data_dir);
// The own avatar as base64; none when there is none or it doesn't read.
std::optional<std::string> read_own_avatar(const std::filesystem::path& data_dir);
engine::EngineResult<void> remove_own_avatar(const std::filesystem::path& data_dir);

// A peer's avatar text made again; none when it isn't one.
std::optional<std::string> normalize_peer_avatar(std::string_view text);

} // namespace wyvel::pair
