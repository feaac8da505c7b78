#include "core/ca/trust_bundle.hpp"

#include "core/base/error.hpp"
#include "core/base/hash.hpp"
#include "core/base/text/base64.hpp"
#include "core/ca/openssl_handles.hpp"
#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace wyvel::ca {
namespace {

namespace fs = std::filesystem;

// The system bundle is about 200 KiB; a file beyond this is not a list of roots.
constexpr std::size_t roots_file_limit = 16 * 1024 * 1024;
constexpr std::size_t folder_entry_limit = 10'000;
constexpr std::size_t line_length = 64;

// The regular files of a roots folder (links followed), in name order.
std::vector<fs::path> folder_files(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && files.size() < folder_entry_limit;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What the bundle is built from, as names, sizes and change times: reading ~600 certificates costs
// far more than looking at them, so an unchanged stamp lets the start keep the bundle it has.
std::string sources_stamp(const RootSources& sources, std::string_view ca_pem) {
    std::string listed;
    auto add = [&listed](const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            listed += fmt::format("{} -\n", path.native());
            return;
        }
        listed += fmt::format("{} {} {} {} {}.{}\n", path.native(), st.st_dev, st.st_ino, st.st_size,
                              st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    add(sources.public_roots);
    for (const auto& file : sources.files) add(file);
    for (const auto& folder : sources.folders) {
        add(folder);
        for (const auto& file : folder_files(folder)) add(file);
    }
    listed += ca_pem;
    return to_hex(sha256(listed)) + "\n";
}

// The roots are only copied into the bundle, never used here. OpenSSL decodes a certificate's key
// while parsing it only as a courtesy (a key it can't decode doesn't fail the parse), and that
// decoding is most of a parse's cost; a library context that holds only the null provider has no
// decoders, so its parse checks the same structure at a seventh of the cost. Null: the default context.
OSSL_LIB_CTX* copy_only_context() {
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
        if (created && !OSSL_PROVIDER_load(created, "null")) {
            OSSL_LIB_CTX_free(created);
            created = nullptr;
        }
        ERR_clear_error();
        return created;
    }();
    return context;
}

class RootList {
public:
    void add(std::string der) {
        if (seen_.insert(der).second) ders_.push_back(std::move(der));
    }

    void add_file(const fs::path& path) {
        // The platform's default file and folder hold the public list again, and each root once more
        // under its name and its hash link: a file is read once, however many names lead to it.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !files_.insert({st.st_dev, st.st_ino}).second) return;
        auto text = config::read_file_bounded(path, roots_file_limit);
        if (!text || text->empty() || text->size() > static_cast<std::size_t>(INT_MAX)) return;
        BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
        if (!bio) return;
        // A damaged block is skipped; the reader has moved past it.
        while (BIO_eof(bio.get()) != 1) {
            char* name = nullptr;
            char* header = nullptr;
            unsigned char* data = nullptr;
            long length = 0;
            if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
                unsigned long code = ERR_peek_last_error();
                ERR_clear_error();
                if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) break;
                continue;
            }
            if (std::strcmp(name, PEM_STRING_X509) == 0) add_der(data, length);
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_free(data);
        }
        ERR_clear_error();
    }

    void add_folder(const fs::path& folder) {
        for (const auto& file : folder_files(folder)) add_file(file);
    }

    std::vector<std::string> take() { return std::move(ders_); }

private:
    // Only what parses as a certificate counts, as the encoding OpenSSL holds for it. The folder holds
    // each root of the public list again in a file of its own; a block met before isn't parsed again.
    void add_der(const unsigned char* data, long length) {
        if (length <= 0 || !tried_.emplace(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)).second)
            return;
        const unsigned char* p = data;
        X509Ptr certificate(reinterpret_cast<X509*>(
            ASN1_item_d2i_ex(nullptr, &p, length, ASN1_ITEM_rptr(X509), copy_only_context(), nullptr)));
        if (!certificate || p != data + length) return;
        unsigned char* der = nullptr;
        int size = i2d_X509(certificate.get(), &der);
        if (size <= 0) return;
        add(std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)));
        OPENSSL_free(der);
    }

    struct FileIdentity {
        dev_t device;
        ino_t inode;
        bool operator==(const FileIdentity&) const = default;
    };
    struct HashIdentity {
        std::size_t operator()(const FileIdentity& id) const { return std::hash<ino_t>{}(id.inode) ^ id.device; }
    };

    std::vector<std::string> ders_;
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> tried_;
    std::unordered_set<FileIdentity, HashIdentity> files_;
};

} // namespace

RootSources root_sources_from_environment() {
    RootSources sources;
    const char* file = std::getenv(X509_get_default_cert_file_env());
    std::string_view dirs = std::getenv(X509_get_default_cert_dir_env()) ? std::getenv(X509_get_default_cert_dir_env()) : "";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        if (colon != 0) sources.folders.emplace_back(std::string(dirs.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    if (file) {
        sources.files.emplace_back(file);
    } else if (sources.folders.empty()) {
        sources.files.emplace_back(X509_get_default_cert_file());
        sources.folders.emplace_back(X509_get_default_cert_dir());
    }
    return sources;
}

std::string pem_encode_certificate(std::string_view der) {
    const std::string base64 = base64_encode(der);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += line_length) {
        out.append(base64, at, line_length);
        out += '\n';
    }
    out += "-----END CERTIFICATE-----\n";
    return out;
}

std::string pem_encode_all(const std::vector<std::string>& ders) {
    std::string out;
    for (const auto& der : ders) out += pem_encode_certificate(der);
    return out;
}

std::vector<std::string> load_root_certificates(const RootSources& sources) {
    RootList list;
    list.add_file(sources.public_roots);
    for (const auto& file : sources.files) list.add_file(file);
    for (const auto& folder : sources.folders) list.add_folder(folder);
    return list.take();
}

Result<fs::path> write_ca_bundle(const fs::path& data_dir, std::string_view ca_pem, const RootSources& sources) {
    const auto folder = data_dir / "generated";
    const auto path = folder / "ca-bundle.pem";
    const auto stamp_path = folder / bundle_stamp_name;
    const auto stamp = sources_stamp(sources, ca_pem);
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && config::read_file_bounded(stamp_path, stamp.size()) == stamp) return path;

    std::string text = pem_encode_all(load_root_certificates(sources));
    text += "\n# Quenlo Local CA\n";
    text += ca_pem;
    fs::create_directories(folder, ec);
    if (ec) return fail(system_error(folder.string(), ec));
    if (auto written = platform::write_atomically(path, text); !written) return fail(std::move(written.error()));
    // Without its stamp the bundle is only built again at the next start, so the stamp needs no
    // flush of its own; the bundle's came first.
    (void)platform::write_generated_file(stamp_path, stamp);
    return path;
}

} // namespace wyvel::ca
