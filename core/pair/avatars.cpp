#include "core/pair/avatars.hpp"

#include "core/base/text/base64.hpp"
#include "core/pictures/vips_library.hpp"
#include "core/platform/files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace wyvel::pair {

namespace {

constexpr int side = 96;
constexpr std::size_t largest_jpeg = 16 * 1024;
constexpr std::size_t largest_own_picture = 10 * 1024 * 1024;
constexpr std::size_t longest_peer_text = 21'848;

// Unrefs a libvips image when it leaves scope.
struct Image {
    const pictures::Vips& vips;
    void* p = nullptr;
    explicit Image(const pictures::Vips& v) : vips(v) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (p) vips.object_unref(p);
    }
    void** out() { return &p; }
};

enum class Format { png, jpeg, webp };

std::optional<Format> sniff(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return Format::png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return Format::jpeg;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Format::webp;
    return std::nullopt;
}

int load(const pictures::Vips& vips, Format format, std::string_view bytes, void** out) {
    void* data = const_cast<char*>(bytes.data());
    const int random = pictures::access_random;
    switch (format) {
    case Format::png: return vips.pngload_buffer(data, bytes.size(), out, "access", random, nullptr);
    case Format::jpeg: return vips.jpegload_buffer(data, bytes.size(), out, "access", random, nullptr);
    case Format::webp: return vips.webpload_buffer(data, bytes.size(), out, "access", random, nullptr);
    }
    return -1;
}

std::expected<std::string, AvatarError> shrink_unchecked(const pictures::Vips& vips, std::string_view bytes,
                                                         const DecodeLimits& limits) {
    const auto format = sniff(bytes);
    if (!format) return std::unexpected(AvatarError::unreadable);
    Image loaded(vips);
    if (load(vips, *format, bytes, loaded.out()) != 0) return std::unexpected(AvatarError::unreadable);
    const auto width = static_cast<std::uint64_t>(vips.image_get_width(loaded.p));
    const auto height = static_cast<std::uint64_t>(vips.image_get_height(loaded.p));
    const auto pixel = vips.format_sizeof(vips.image_get_format(loaded.p)) *
                       static_cast<std::uint64_t>(vips.image_get_bands(loaded.p));
    // The header is all that is read so far: the limits hold before any pixel is decoded.
    if (width == 0 || height == 0 || width > limits.width || height > limits.height ||
        width * height * pixel > limits.memory)
        return std::unexpected(AvatarError::unreadable);
    Image upright(vips);
    if (vips.autorot(loaded.p, upright.out(), nullptr) != 0) return std::unexpected(AvatarError::unreadable);
    const int w = vips.image_get_width(upright.p);
    const int h = vips.image_get_height(upright.p);
    const int m = std::min(w, h);
    Image square(vips);
    if (vips.extract_area(upright.p, square.out(), (w - m) / 2, (h - m) / 2, m, m, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image sized(vips);
    const double scale = static_cast<double>(side) / m;
    if (vips.resize(square.p, sized.out(), scale, "kernel", pictures::kernel_lanczos3, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image srgb(vips);
    if (vips.colourspace(sized.p, srgb.out(), pictures::interpretation_srgb, nullptr) != 0)
        return std::unexpected(AvatarError::unreadable);
    Image eight(vips);
    if (vips.cast_uchar(srgb.p, eight.out(), nullptr) != 0) return std::unexpected(AvatarError::unreadable);
    Image flat(vips);
    void* white = vips.array_double_newv(3, 255.0, 255.0, 255.0);
    const int flattened = vips.image_hasalpha(eight.p)
                              ? vips.flatten(eight.p, flat.out(), "background", white, nullptr)
                              : vips.copy(eight.p, flat.out(), nullptr);
    vips.area_unref(white);
    if (flattened != 0) return std::unexpected(AvatarError::unreadable);
    Image exact(vips);
    // Rounding in the resize can leave a pixel too many or too few.
    if (vips.gravity(flat.p, exact.out(), pictures::direction_centre, side, side, nullptr) != 0)
        return std::unexpected(AvatarError::cannot_shrink);
    for (int quality = 80; quality >= 20; quality -= 10) {
        void* buffer = nullptr;
        std::size_t size = 0;
        if (vips.jpegsave_buffer(exact.p, &buffer, &size, "Q", quality, "strip", 1, nullptr) != 0)
            return std::unexpected(AvatarError::cannot_shrink);
        std::string jpeg(static_cast<const char*>(buffer), size);
        vips.free(buffer);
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
    const pictures::Vips* vips = pictures::vips();
    if (!vips) return std::unexpected(AvatarError::unreadable);
    auto out = shrink_unchecked(*vips, picture, limits);
    vips->error_clear();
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
