#include "core/pair/avatars.hpp"

#include "core/base/base64.hpp"
#include "core/platform/files.hpp"

#include <vips/vips.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace wyvel::pair {

namespace {

constexpr int side = 96;
constexpr std::size_t largest_jpeg = 16 * 1024;
constexpr std::size_t largest_own_picture = 10 * 1024 * 1024;
constexpr std::size_t longest_peer_text = 21'848;

bool vips_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = vips_init("wyveld") == 0;
        if (ready) {
            vips_cache_set_max(0);
            // Only the three loaders named below run; the rest never see outside bytes.
            vips_block_untrusted_set(TRUE);
        }
    });
    return ready;
}

// Unrefs a libvips image when it leaves scope.
struct Image {
    VipsImage* p = nullptr;
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (p) g_object_unref(p);
    }
    VipsImage** out() { return &p; }
};

enum class Format { png, jpeg, webp };

std::optional<Format> sniff(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return Format::png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return Format::jpeg;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Format::webp;
    return std::nullopt;
}

int load(Format format, std::string_view bytes, VipsImage** out) {
    void* data = const_cast<char*>(bytes.data());
    switch (format) {
    case Format::png: return vips_pngload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_RANDOM, nullptr);
    case Format::jpeg: return vips_jpegload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_RANDOM, nullptr);
    case Format::webp: return vips_webpload_buffer(data, bytes.size(), out, "access", VIPS_ACCESS_RANDOM, nullptr);
    }
    return -1;
}

std::expected<std::string, AvatarError> shrink_unchecked(std::string_view bytes, const DecodeLimits& limits) {
    const auto format = sniff(bytes);
    if (!format) return std::unexpected(AvatarError::unreadable);
    Image loaded;
    if (load(*format, bytes, loaded.out()) != 0) return std::unexpected(AvatarError::unreadable);
    const auto width = static_cast<std::uint64_t>(vips_image_get_width(loaded.p));
    const auto height = static_cast<std::uint64_t>(vips_image_get_height(loaded.p));
    const auto pixel = static_cast<std::uint64_t>(VIPS_IMAGE_SIZEOF_PEL(loaded.p));
    // The header is all that is read so far: the limits hold before any pixel is decoded.
    if (width == 0 || height == 0 || width > limits.width || height > limits.height ||
        width * height * pixel > limits.memory)
        return std::unexpected(AvatarError::unreadable);
    Image upright;
    if (vips_autorot(loaded.p, upright.out(), nullptr) != 0) return std::unexpected(AvatarError::unreadable);
    const int w = vips_image_get_width(upright.p);
    const int h = vips_image_get_height(upright.p);
    const int m = std::min(w, h);
    Image square;
    if (vips_extract_area(upright.p, square.out(), (w - m) / 2, (h - m) / 2, m, m, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image sized;
    const double scale = static_cast<double>(side) / m;
    if (vips_resize(square.p, sized.out(), scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image srgb;
    if (vips_colourspace(sized.p, srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image eight;
    if (vips_cast_uchar(srgb.p, eight.out(), nullptr) != 0) return std::unexpected(AvatarError::unreadable);
    Image flat;
    VipsArrayDouble* white = vips_array_double_newv(3, 255.0, 255.0, 255.0);
    const int flattened = vips_image_hasalpha(eight.p)
                              ? vips_flatten(eight.p, flat.out(), "background", white, nullptr)
                              : vips_copy(eight.p, flat.out(), nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (flattened != 0) return std::unexpected(AvatarError::unreadable);
    Image exact;
    // Rounding in the resize can leave a pixel too many or too few.
    if (vips_gravity(flat.p, exact.out(), VIPS_COMPASS_DIRECTION_CENTRE, side, side, nullptr) != 0)
        return std::unexpected(AvatarError::cannot_shrink);
    for (int quality = 80; quality >= 20; quality -= 10) {
        void* buffer = nullptr;
        std::size_t size = 0;
        if (vips_jpegsave_buffer(exact.p, &buffer, &size, "Q", quality, "strip", TRUE, nullptr) != 0)
            return std::unexpected(AvatarError::cannot_shrink);
        std::string jpeg(static_cast<const char*>(buffer), size);
        g_free(buffer);
        if (jpeg.size() <= largest_jpeg) return jpeg;
    }
    return std::unexpected(AvatarError::cannot_shrink);
}

std::filesystem::path avatar_file(const std::filesystem::path& data_dir) { return data_dir / "pair" / "avatar.jpg"; }

} // namespace

std::string avatar_error_text(AvatarError error) {
    switch (error) {
    case AvatarError::too_big: return "That picture is over 10 MB. Choose a smaller one.";
    case AvatarError::unreadable: return "Quenlo can't read that picture. Choose a PNG, JPEG or WebP.";
    case AvatarError::cannot_shrink: return "Quenlo couldn't shrink that picture. Choose another one.";
    }
    return {};
}

std::expected<std::string, AvatarError> shrink_avatar(std::string_view picture, const DecodeLimits& limits) {
    if (!vips_ready()) return std::unexpected(AvatarError::unreadable);
    auto out = shrink_unchecked(picture, limits);
    vips_error_clear();
    return out;
}

std::expected<std::string, engine::EngineError> save_own_avatar(std::string_view picture,
                                                                const std::filesystem::path& data_dir) {
    if (picture.size() > largest_own_picture)
        return std::unexpected(engine::EngineError::invalid(avatar_error_text(AvatarError::too_big)));
    auto jpeg = shrink_avatar(picture, own_picture_limits);
    if (!jpeg) return std::unexpected(engine::EngineError::invalid(avatar_error_text(jpeg.error())));
    const auto file = avatar_file(data_dir);
    if (auto dir = platform::ensure_private_dir(file.parent_path()); !dir)
        return std::unexpected(engine::EngineError::other("Couldn't save your avatar: " + dir.error().message()));
    if (auto written = platform::write_atomically(file, *jpeg); !written)
        return std::unexpected(engine::EngineError::other("Couldn't save your avatar: " + written.error().message()));
    return std::move(*jpeg);
}

std::optional<std::string> read_own_avatar(const std::filesystem::path& data_dir) {
    std::ifstream in(avatar_file(data_dir), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(largest_jpeg + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < 3 || bytes.size() > largest_jpeg || !bytes.starts_with("\xFF\xD8\xFF")) return std::nullopt;
    return base64_encode(bytes);
}

engine::EngineResult<void> remove_own_avatar(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::remove(avatar_file(data_dir), ec);
    if (ec) return std::unexpected(engine::EngineError::other("Couldn't remove your avatar: " + ec.message()));
    return {};
}

std::optional<std::string> normalize_peer_avatar(std::string_view text) {
    if (text.size() > longest_peer_text) return std::nullopt;
    auto bytes = base64_decode_strict(text);
    if (!bytes || bytes->size() > largest_jpeg) return std::nullopt;
    auto jpeg = shrink_avatar(*bytes, peer_picture_limits);
    if (!jpeg) return std::nullopt;
    return base64_encode(*jpeg);
}

} // namespace wyvel::pair
