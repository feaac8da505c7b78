#include "core/downloads/openpgp.hpp"

#include "core/base/loaded_library.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace wyvel::downloads {

namespace {

// The OpenPGP library and the Botan it links add a third of the daemon's symbol look-ups at
// start, for a check only a download makes: it is loaded on that first check instead.
struct Rnp {
    decltype(&::rnp_buffer_destroy) buffer_destroy = nullptr;
    decltype(&::rnp_ffi_create) ffi_create = nullptr;
    decltype(&::rnp_ffi_destroy) ffi_destroy = nullptr;
    decltype(&::rnp_ffi_set_log_fd) ffi_set_log_fd = nullptr;
    decltype(&::rnp_get_public_key_count) get_public_key_count = nullptr;
    decltype(&::rnp_import_keys) import_keys = nullptr;
    decltype(&::rnp_input_destroy) input_destroy = nullptr;
    decltype(&::rnp_input_from_memory) input_from_memory = nullptr;
    decltype(&::rnp_input_from_path) input_from_path = nullptr;
    decltype(&::rnp_op_verify_destroy) op_verify_destroy = nullptr;
    decltype(&::rnp_op_verify_detached_create) op_verify_detached_create = nullptr;
    decltype(&::rnp_op_verify_execute) op_verify_execute = nullptr;
    decltype(&::rnp_op_verify_get_signature_at) op_verify_get_signature_at = nullptr;
    decltype(&::rnp_op_verify_get_signature_count) op_verify_get_signature_count = nullptr;
    decltype(&::rnp_op_verify_signature_get_handle) op_verify_signature_get_handle = nullptr;
    decltype(&::rnp_op_verify_signature_get_status) op_verify_signature_get_status = nullptr;
    decltype(&::rnp_result_to_string) result_to_string = nullptr;
    decltype(&::rnp_signature_get_creation) signature_get_creation = nullptr;
    decltype(&::rnp_signature_get_expiration) signature_get_expiration = nullptr;
    decltype(&::rnp_signature_get_hash_alg) signature_get_hash_alg = nullptr;
    decltype(&::rnp_signature_get_type) signature_get_type = nullptr;
    decltype(&::rnp_signature_handle_destroy) signature_handle_destroy = nullptr;
    decltype(&::rnp_signature_packet_to_json) signature_packet_to_json = nullptr;
};

bool take_rnp(void* library, Rnp& into) {
    return take_symbol(library, "rnp_buffer_destroy", into.buffer_destroy) &&
           take_symbol(library, "rnp_ffi_create", into.ffi_create) &&
           take_symbol(library, "rnp_ffi_destroy", into.ffi_destroy) &&
           take_symbol(library, "rnp_ffi_set_log_fd", into.ffi_set_log_fd) &&
           take_symbol(library, "rnp_get_public_key_count", into.get_public_key_count) &&
           take_symbol(library, "rnp_import_keys", into.import_keys) &&
           take_symbol(library, "rnp_input_destroy", into.input_destroy) &&
           take_symbol(library, "rnp_input_from_memory", into.input_from_memory) &&
           take_symbol(library, "rnp_input_from_path", into.input_from_path) &&
           take_symbol(library, "rnp_op_verify_destroy", into.op_verify_destroy) &&
           take_symbol(library, "rnp_op_verify_detached_create", into.op_verify_detached_create) &&
           take_symbol(library, "rnp_op_verify_execute", into.op_verify_execute) &&
           take_symbol(library, "rnp_op_verify_get_signature_at", into.op_verify_get_signature_at) &&
           take_symbol(library, "rnp_op_verify_get_signature_count", into.op_verify_get_signature_count) &&
           take_symbol(library, "rnp_op_verify_signature_get_handle", into.op_verify_signature_get_handle) &&
           take_symbol(library, "rnp_op_verify_signature_get_status", into.op_verify_signature_get_status) &&
           take_symbol(library, "rnp_result_to_string", into.result_to_string) &&
           take_symbol(library, "rnp_signature_get_creation", into.signature_get_creation) &&
           take_symbol(library, "rnp_signature_get_expiration", into.signature_get_expiration) &&
           take_symbol(library, "rnp_signature_get_hash_alg", into.signature_get_hash_alg) &&
           take_symbol(library, "rnp_signature_get_type", into.signature_get_type) &&
           take_symbol(library, "rnp_signature_handle_destroy", into.signature_handle_destroy) &&
           take_symbol(library, "rnp_signature_packet_to_json", into.signature_packet_to_json);
}

// None when the library can't be loaded.
const Rnp* rnp_library() { return opened_library<Rnp>("librnp.so.0", take_rnp); }

// Only reached once `rnp_library()` gave the library.
const Rnp& rnp() { return *rnp_library(); }

struct FfiFree {
    void operator()(rnp_ffi_st* ffi) const { rnp().ffi_destroy(ffi); }
};
struct InputFree {
    void operator()(rnp_input_st* input) const { rnp().input_destroy(input); }
};
struct VerifyFree {
    void operator()(rnp_op_verify_st* op) const { rnp().op_verify_destroy(op); }
};
struct SignatureFree {
    void operator()(rnp_signature_handle_st* sig) const { rnp().signature_handle_destroy(sig); }
};
struct BufferFree {
    void operator()(char* text) const { rnp().buffer_destroy(text); }
};
using Buffer = std::unique_ptr<char, BufferFree>;

// RNP writes its own diagnostics to standard error unless told otherwise.
struct QuietLog {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ~QuietLog() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::array<std::string_view, 5> accepted_hashes = {"SHA256", "SHA384", "SHA512", "SHA3-256", "SHA3-512"};

std::string result_text(rnp_result_t result) {
    const char* text = rnp().result_to_string(result);
    return text ? text : fmt::format("error {:#x}", result);
}

std::unique_ptr<rnp_input_st, InputFree> memory_input(std::string_view bytes) {
    rnp_input_t input = nullptr;
    if (rnp().input_from_memory(&input, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
        RNP_SUCCESS)
        return nullptr;
    return std::unique_ptr<rnp_input_st, InputFree>(input);
}

// The packet's version as RNP dumps it; none when it can't say.
std::optional<int> packet_version(rnp_signature_handle_t sig) {
    char* raw = nullptr;
    if (rnp().signature_packet_to_json(sig, 0, &raw) != RNP_SUCCESS || !raw) return std::nullopt;
    Buffer dump(raw);
    auto doc = nlohmann::json::parse(dump.get(), nullptr, false);
    if (doc.is_array() && !doc.empty()) doc = doc.front();
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("version");
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
}

// The signature's own properties, before its key and bytes are looked at.
std::optional<std::string> policy_refusal(rnp_signature_handle_t sig) {
    char* raw = nullptr;
    if (rnp().signature_get_type(sig, &raw) == RNP_SUCCESS && raw) {
        Buffer type(raw);
        if (std::string_view(type.get()) != "binary") return fmt::format("a {} signature, not binary", type.get());
    }
    if (auto version = packet_version(sig); version && *version != 4 && *version != 6)
        return fmt::format("a version {} signature", *version);
    raw = nullptr;
    if (rnp().signature_get_hash_alg(sig, &raw) != RNP_SUCCESS || !raw) return "hashed with an unknown algorithm";
    Buffer hash(raw);
    bool accepted = false;
    for (auto name : accepted_hashes) accepted = accepted || name == hash.get();
    if (!accepted) return fmt::format("hashed with {}", hash.get());
    std::uint32_t created = 0, expires = 0;
    if (rnp().signature_get_creation(sig, &created) != RNP_SUCCESS || created == 0)
        return "the signature has no creation time";
    if (rnp().signature_get_expiration(sig, &expires) == RNP_SUCCESS && expires != 0 &&
        std::uint64_t{created} + expires <= static_cast<std::uint64_t>(now_ms() / 1000))
        return "the signature has expired";
    return std::nullopt;
}

} // namespace

std::optional<std::string> openpgp_refusal(std::string_view armoured_key, std::string_view signature_text,
                                           const std::filesystem::path& file) {
    if (!rnp_library()) return "the key: OpenPGP isn't available";
    rnp_ffi_t raw_ffi = nullptr;
    if (rnp().ffi_create(&raw_ffi, "GPG", "GPG") != RNP_SUCCESS) return "the key: OpenPGP isn't available";
    std::unique_ptr<rnp_ffi_st, FfiFree> ffi(raw_ffi);
    QuietLog quiet;
    if (quiet.fd >= 0) rnp().ffi_set_log_fd(ffi.get(), quiet.fd);

    auto key_input = memory_input(armoured_key);
    if (!key_input) return "the key: out of memory";
    char* imported = nullptr;
    if (auto r = rnp().import_keys(ffi.get(), key_input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, &imported); r != RNP_SUCCESS)
        return fmt::format("the key: {}", result_text(r));
    Buffer import_report(imported);
    std::size_t keys = 0;
    rnp().get_public_key_count(ffi.get(), &keys);
    if (keys == 0) return "the key: it holds no public key";

    rnp_input_t raw_data = nullptr;
    if (auto r = rnp().input_from_path(&raw_data, file.c_str()); r != RNP_SUCCESS)
        return fmt::format("{}: {}", file.string(), result_text(r));
    std::unique_ptr<rnp_input_st, InputFree> data(raw_data);
    auto sig_input = memory_input(signature_text);
    if (!sig_input) return "the signature: out of memory";

    rnp_op_verify_t raw_op = nullptr;
    if (auto r = rnp().op_verify_detached_create(&raw_op, ffi.get(), data.get(), sig_input.get()); r != RNP_SUCCESS)
        return fmt::format("the signature: {}", result_text(r));
    std::unique_ptr<rnp_op_verify_st, VerifyFree> op(raw_op);
    const auto executed = rnp().op_verify_execute(op.get());

    std::size_t count = 0;
    if (rnp().op_verify_get_signature_count(op.get(), &count) != RNP_SUCCESS) count = 0;
    if (count != 1) return fmt::format("{} signatures where one was expected", count);
    rnp_op_verify_signature_t verified = nullptr;
    if (rnp().op_verify_get_signature_at(op.get(), 0, &verified) != RNP_SUCCESS)
        return fmt::format("the signature: {}", result_text(executed));
    rnp_signature_handle_t raw_sig = nullptr;
    if (rnp().op_verify_signature_get_handle(verified, &raw_sig) != RNP_SUCCESS || !raw_sig)
        return fmt::format("the signature: {}", result_text(executed));
    std::unique_ptr<rnp_signature_handle_st, SignatureFree> sig(raw_sig);
    if (auto refused = policy_refusal(sig.get())) return refused;

    switch (rnp().op_verify_signature_get_status(verified)) {
    case RNP_SUCCESS: break;
    case RNP_ERROR_KEY_NOT_FOUND: return "no key valid when it was made matches its issuer";
    case RNP_ERROR_SIGNATURE_EXPIRED: return "the signature has expired";
    default: return "the signature doesn't match the file";
    }
    // A key that was expired or revoked when it signed leaves the check above good but the
    // operation failed.
    if (executed != RNP_SUCCESS) return "no key valid when it was made matches its issuer";
    return std::nullopt;
}

InstallResult<void> verify_openpgp_signature(std::string_view armoured_key, std::string_view signature_text,
                                             const std::filesystem::path& file, std::string_view product) {
    auto refused = openpgp_refusal(armoured_key, signature_text, file);
    if (!refused) return {};
    log::warn("downloads", fmt::format("refused an OpenPGP signature: {}", *refused), {{"file", file.string()}});
    const std::string name = file.has_filename() ? file.filename().string() : file.string();
    return unavailable(
        fmt::format("{}'s signature doesn't match {}'s release key, so Quenlo didn't install it.", name, product));
}

} // namespace wyvel::downloads
