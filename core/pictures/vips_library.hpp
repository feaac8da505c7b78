#pragma once
// libvips, loaded on first use: its calls by their C names, images opaque, and the few enum values
// callers pass. Options go as name/value pairs ended by a nullptr, as in libvips's own headers.

#include <cstddef>
#include <cstdint>

namespace wyvel::pictures {

struct Vips {
    void* (*image_new_from_buffer)(const void* data, std::size_t size, const char* options, ...) = nullptr;
    int (*pngload_buffer)(void* data, std::size_t size, void** out, ...) = nullptr;
    int (*jpegload_buffer)(void* data, std::size_t size, void** out, ...) = nullptr;
    int (*webpload_buffer)(void* data, std::size_t size, void** out, ...) = nullptr;
    int (*image_get_width)(const void* image) = nullptr;
    int (*image_get_height)(const void* image) = nullptr;
    int (*image_get_bands)(const void* image) = nullptr;
    int (*image_get_format)(const void* image) = nullptr;
    std::uint64_t (*format_sizeof)(int format) = nullptr;
    int (*image_get_string)(const void* image, const char* name, const char** out) = nullptr;
    int (*image_hasalpha)(void* image) = nullptr;
    int (*autorot)(void* in, void** out, ...) = nullptr;
    int (*extract_area)(void* in, void** out, int left, int top, int width, int height, ...) = nullptr;
    int (*resize)(void* in, void** out, double scale, ...) = nullptr;
    int (*colourspace)(void* in, void** out, int space, ...) = nullptr;
    int (*cast_uchar)(void* in, void** out, ...) = nullptr;
    int (*flatten)(void* in, void** out, ...) = nullptr;
    int (*copy)(void* in, void** out, ...) = nullptr;
    int (*gravity)(void* in, void** out, int direction, int width, int height, ...) = nullptr;
    int (*jpegsave_buffer)(void* in, void** buffer, std::size_t* size, ...) = nullptr;
    void* (*array_double_newv)(int n, ...) = nullptr;
    void (*area_unref)(void* area) = nullptr;
    void (*error_clear)() = nullptr;
    void (*object_unref)(void* object) = nullptr;
    void (*free)(void* memory) = nullptr;
};

// Loads and starts the library once, with loaders it marks untrusted blocked and its operation
// cache off; none when it isn't there or doesn't start (logged once).
const Vips* vips();

// libvips's values for the enums callers pass (checked against its headers when this builds).
inline constexpr int access_random = 0;
inline constexpr int kernel_lanczos3 = 5;
inline constexpr int interpretation_srgb = 22;
inline constexpr int direction_centre = 0;

} // namespace wyvel::pictures
