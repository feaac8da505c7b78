#include "core/pictures/vips_library.hpp"

#include "core/base/log.hpp"

#include <dlfcn.h>
// For its enum values only; nothing of it is linked.
#include <vips/vips.h>

#include <mutex>
#include <string>

namespace wyvel::pictures {

static_assert(access_random == VIPS_ACCESS_RANDOM);
static_assert(kernel_lanczos3 == VIPS_KERNEL_LANCZOS3);
static_assert(interpretation_srgb == VIPS_INTERPRETATION_sRGB);
static_assert(direction_centre == VIPS_COMPASS_DIRECTION_CENTRE);

namespace {

template <class F>
bool find(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

bool find_all(void* library, Vips& v) {
    return find(library, "vips_image_new_from_buffer", v.image_new_from_buffer) &&
           find(library, "vips_pngload_buffer", v.pngload_buffer) && find(library, "vips_jpegload_buffer", v.jpegload_buffer) &&
           find(library, "vips_webpload_buffer", v.webpload_buffer) && find(library, "vips_image_get_width", v.image_get_width) &&
           find(library, "vips_image_get_height", v.image_get_height) &&
           find(library, "vips_image_get_bands", v.image_get_bands) &&
           find(library, "vips_image_get_format", v.image_get_format) && find(library, "vips_format_sizeof", v.format_sizeof) &&
           find(library, "vips_image_get_string", v.image_get_string) &&
           find(library, "vips_image_hasalpha", v.image_hasalpha) && find(library, "vips_autorot", v.autorot) &&
           find(library, "vips_extract_area", v.extract_area) && find(library, "vips_resize", v.resize) &&
           find(library, "vips_colourspace", v.colourspace) && find(library, "vips_cast_uchar", v.cast_uchar) &&
           find(library, "vips_flatten", v.flatten) && find(library, "vips_copy", v.copy) &&
           find(library, "vips_gravity", v.gravity) && find(library, "vips_jpegsave_buffer", v.jpegsave_buffer) &&
           find(library, "vips_array_double_newv", v.array_double_newv) && find(library, "vips_area_unref", v.area_unref) &&
           find(library, "vips_error_clear", v.error_clear) && find(library, "g_object_unref", v.object_unref) &&
           find(library, "g_free", v.free);
}

} // namespace

const Vips* vips() {
    static std::once_flag once;
    static Vips loaded;
    static bool ready = false;
    std::call_once(once, [] {
        void* library = nullptr;
        // The runtime package's name first; the development link where only that is there.
        for (const char* name : {"libvips.so.42", "libvips.so"})
            if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!library) {
            log::warn("wyvel::pictures", "couldn't load the picture library", {{"error", std::string(::dlerror())}});
            return;
        }
        int (*init)(const char*) = nullptr;
        void (*cache_set_max)(int) = nullptr;
        void (*block_untrusted_set)(int) = nullptr;
        Vips found;
        const bool all = find(library, "vips_init", init) && find(library, "vips_cache_set_max", cache_set_max) &&
                         find(library, "vips_block_untrusted_set", block_untrusted_set) && find_all(library, found);
        if (!all || init("wyveld") != 0) {
            log::warn("wyvel::pictures", "couldn't start the picture library");
            return;
        }
        // Loaders the library marks untrusted (those of rarely checked formats) never see outside
        // bytes; and loaders would otherwise stay cached with a picture's bytes.
        block_untrusted_set(1);
        cache_set_max(0);
        loaded = found;
        ready = true;
    });
    return ready ? &loaded : nullptr;
}

} // namespace wyvel::pictures
