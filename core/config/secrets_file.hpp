#pragma once
// The files that keep secret values out of config.toml: one JSON file per feature in the data
// directory's `secrets` folder (and trust.json beside it), read and written by the same rules.
// Everything here blocks; code on the runtime calls it through run_blocking.
//
// A file that exists but doesn't decode is set aside as "NAME.unreadable-SECONDS" and the
// feature starts from the record's empty value. The log lines about it never carry the file's
// content: a decoding message can quote the value it stumbled on, which here is a secret.

#include "core/base/result.hpp"
#include "core/codec/json_codec.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::config {

template <class T>
struct SecretsRead {
    T record{};
    // Where an undecodable file was moved, for the caller to tell the user.
    std::optional<std::filesystem::path> kept;
};

// Larger files are treated as undecodable: set aside, not read.
inline constexpr std::size_t max_secrets_bytes = std::size_t{16} << 20;

namespace detail {

// The file's text; none, with a log line when it exists, when there is nothing to decode.
// `too_large` is set for a file over the limit, which is then set aside like a bad one.
std::optional<std::string> read_secrets_text(const std::filesystem::path& path, bool& too_large);

// Moves an undecodable file aside and logs it; the new path, or none when the move failed.
std::optional<std::filesystem::path> set_aside_secrets(const std::filesystem::path& path, std::string error);

// The decoding error without the text it quotes: its kind and where it happened.
std::string secrets_error_text(const codec::CodecError& error);

Status write_secrets_text(const std::filesystem::path& path, const nlohmann::ordered_json& value);

} // namespace detail

// Never fails: a missing file gives the empty record silently, an unreadable one the empty
// record and an error log line (the file stays where it is), an undecodable one is set aside.
template <class T>
SecretsRead<T> read_secrets_file(const std::filesystem::path& path) {
    SecretsRead<T> out;
    bool too_large = false;
    auto text = detail::read_secrets_text(path, too_large);
    if (too_large) {
        out.kept = detail::set_aside_secrets(path, "the file is larger than Quenlo reads");
        return out;
    }
    if (!text) return out;
    auto decoded = codec::decode_json<T>(*text);
    if (decoded) {
        out.record = std::move(*decoded);
        return out;
    }
    out.kept = detail::set_aside_secrets(path, detail::secrets_error_text(decoded.error()));
    return out;
}

// Replaces the file with the record as JSON indented by two spaces, creating the folder private
// to the user when it is missing. A file that exists but can't be read is never replaced: the
// error says so.
template <class T>
Status write_secrets_file(const std::filesystem::path& path, const T& record) {
    return detail::write_secrets_text(path, codec::encode_json(record));
}

// Makes the data directory's secrets folder and every file in it private again; the engine start
// calls it. Problems are logged, never fatal.
void make_secrets_private(const std::filesystem::path& data_dir);

std::filesystem::path secrets_path(const std::filesystem::path& data_dir, std::string_view file_name);

} // namespace wyvel::config
