#include "core/notes/note_pictures.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <system_error>

namespace wyvel::notes {

namespace fs = std::filesystem;

namespace {

constexpr NoteImageKind png{"image/png", "png"};
constexpr NoteImageKind jpeg{"image/jpeg", "jpg"};
constexpr NoteImageKind gif{"image/gif", "gif"};
constexpr NoteImageKind webp{"image/webp", "webp"};

// libvips and the libraries it pulls are most of the daemon's shared libraries, for the few
// requests that touch a picture: it is loaded when the first picture comes, not at every start.
// Only the calls below are used, by their C names; the images stay opaque.
struct Vips {
    int (*init)(const char*) = nullptr;
    void (*cache_set_max)(int) = nullptr;
    void (*block_untrusted_set)(int) = nullptr;
    void* (*image_new_from_buffer)(const void*, std::size_t, const char*, ...) = nullptr;
    void (*error_clear)() = nullptr;
    int (*image_get_width)(const void*) = nullptr;
    int (*image_get_height)(const void*) = nullptr;
    int (*image_get_string)(const void*, const char*, const char**) = nullptr;
    void (*object_unref)(void*) = nullptr;
};

template <class F>
bool find(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

const Vips* load_vips() {
    static std::once_flag once;
    static Vips vips;
    static bool ready = false;
    std::call_once(once, [] {
        void* library = nullptr;
        // The runtime package's name first; the development link where only that is there.
        for (const char* name : {"libvips.so.42", "libvips.so"})
            if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!library) {
            log::warn("wyvel::notes", "couldn't load the picture library", {{"error", std::string(::dlerror())}});
            return;
        }
        Vips found;
        const bool all = find(library, "vips_init", found.init) && find(library, "vips_cache_set_max", found.cache_set_max) &&
                         find(library, "vips_image_new_from_buffer", found.image_new_from_buffer) &&
                         find(library, "vips_error_clear", found.error_clear) &&
                         find(library, "vips_image_get_width", found.image_get_width) &&
                         find(library, "vips_image_get_height", found.image_get_height) &&
                         find(library, "vips_image_get_string", found.image_get_string) &&
                         find(library, "g_object_unref", found.object_unref) &&
                         find(library, "vips_block_untrusted_set", found.block_untrusted_set);
        if (!all || found.init("wyveld") != 0) {
            log::warn("wyvel::notes", "couldn't start the picture library");
            return;
        }
        // Loaders the library marks untrusted (those of rarely checked formats) never see a
        // pasted file; and loaders would otherwise stay cached with the picture's bytes.
        found.block_untrusted_set(1);
        found.cache_set_max(0);
        vips = found;
        ready = true;
    });
    return ready ? &vips : nullptr;
}

// The loader libvips names for each kind begins with this.
std::string_view loader_prefix(const NoteImageKind& kind) {
    if (kind.extension == "jpg") return "jpeg";
    return kind.extension;
}

} // namespace

std::optional<NoteImageKind> sniff_note_image(std::string_view bytes) {
    if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return png;
    if (bytes.size() < 3) return std::nullopt;
    if (bytes.starts_with("\xFF\xD8\xFF")) return jpeg;
    if (bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return gif;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return webp;
    return std::nullopt;
}

bool reads_as_picture(std::string_view bytes, const NoteImageKind& kind) {
    const Vips* vips = load_vips();
    if (!vips) return false;
    // Only the header is read here; the pixels are never decoded.
    void* image = vips->image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) {
        vips->error_clear();
        return false;
    }
    const char* loader = nullptr;
    bool ok = vips->image_get_width(image) > 0 && vips->image_get_height(image) > 0 &&
              vips->image_get_string(image, "vips-loader", &loader) == 0 && loader &&
              std::string_view(loader).starts_with(loader_prefix(kind));
    vips->object_unref(image);
    vips->error_clear();
    return ok;
}

bool picture_library_loaded() {
    void* library = ::dlopen("libvips.so.42", RTLD_NOW | RTLD_NOLOAD);
    if (!library) library = ::dlopen("libvips.so", RTLD_NOW | RTLD_NOLOAD);
    if (library) ::dlclose(library);
    return library != nullptr;
}

std::string note_image_file_name(std::string_view bytes, const NoteImageKind& kind) {
    return fmt::format("{}.{}", to_hex(sha256(bytes)), kind.extension);
}

fs::path note_image_folder(const fs::path& data_dir) { return data_dir / "db" / "note-images"; }

Result<std::string> write_note_image_file(const fs::path& folder, std::string_view bytes, const NoteImageKind& kind) {
    auto name = note_image_file_name(bytes, kind);
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return name;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("couldn't create {}: {}", folder.string(), ec.message()));
    if (auto w = platform::write_atomically(folder / name, bytes); !w)
        return fail(std::move(w.error()).context("couldn't save the picture"));
    return name;
}

Result<std::optional<std::string>> read_note_image_file(const fs::path& folder, const std::string& name) {
    const auto path = folder / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
        return fail(fmt::format("couldn't read {}", path.string()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(fmt::format("couldn't read {}", path.string()));
    return std::optional<std::string>(std::move(bytes));
}

} // namespace wyvel::notes
