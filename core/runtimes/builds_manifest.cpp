#include "core/runtimes/builds_manifest.hpp"

#include "core/base/async/keyed_lock.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/minisign.hpp"
#include "core/downloads/publishers.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace wyvel::runtimes {

namespace {

struct ManifestWire {
    std::uint32_t version = 0;
    std::vector<Build> builds;
    codec::RawJson models;
};
BOOST_DESCRIBE_STRUCT(ManifestWire, (), (version, builds, models))

} // namespace
} // namespace wyvel::runtimes

template <>
struct wyvel::codec::Options<wyvel::runtimes::ManifestWire> {
    static constexpr FieldOption fields[] = {{.member = "version", .required = true},
                                             {.member = "builds", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::Build> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "version", .required = true},
                                             {.member = "os", .required = true},
                                             {.member = "arch", .required = true},
                                             {.member = "files", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::BuildFile> {
    static constexpr FieldOption fields[] = {{.member = "url", .required = true},
                                             {.member = "sha256", .required = true},
                                             {.member = "size", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::ModelFile> {
    static constexpr FieldOption fields[] = {{.member = "quant", .required = true},
                                             {.member = "url", .required = true},
                                             {.member = "sha256", .required = true},
                                             {.member = "size", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::Llm> {
    static constexpr FieldOption fields[] = {{.member = "template_", .required = true},
                                             {.member = "context", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::runtimes::Model> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},      {.member = "kind", .required = true},
        {.member = "name", .required = true},    {.member = "license", .required = true},
        {.member = "notice", .required = true},  {.member = "version", .required = true},
        {.member = "files", .required = true},   {.member = "tested", .required = true}};
};

namespace wyvel::runtimes {

namespace {

constexpr std::string_view log_target = "runtimes";

std::unexpected<downloads::InstallError> list_failure(std::string_view ending) {
    return downloads::unavailable(fmt::format("Quenlo's builds list {}", ending));
}

// Entries that can't be read are left out, so one odd model never hides the others.
std::vector<Model> read_models(const codec::RawJson& raw) {
    std::vector<Model> out;
    if (raw.text.empty()) return out;
    auto items = codec::decode_json<std::vector<codec::RawJson>>(raw.text);
    if (!items) {
        log::warn(log_target, "the builds manifest's models aren't a list; offering none");
        return out;
    }
    for (const auto& item : *items) {
        auto model = codec::decode_json<Model>(item.text);
        if (model) {
            out.push_back(std::move(*model));
            continue;
        }
        std::string label = "?";
        auto parsed = codec::parse_json(item.text).value_or(nullptr);
        if (parsed.is_object())
            if (auto id = parsed.find("id"); id != parsed.end() && id->is_string()) label = id->get<std::string>();
        log::warn(log_target, fmt::format("skipping a model Quenlo can't read: {}", model.error().detail()),
                  {{"model", label}});
    }
    return out;
}

} // namespace

InstallResult<Manifest> verify_builds_manifest(std::string_view list_bytes, std::string_view signature_text,
                                               std::string_view public_key) {
    switch (downloads::check_minisign(list_bytes, signature_text, public_key)) {
    case downloads::SignatureCheck::bad_key: return list_failure("can't be checked: the public key is invalid");
    case downloads::SignatureCheck::unreadable_signature: return list_failure("has an unreadable signature");
    case downloads::SignatureCheck::not_signed: return list_failure("isn't signed by Quenlo");
    case downloads::SignatureCheck::good: break;
    }
    auto wire = codec::decode_json<ManifestWire>(list_bytes);
    if (!wire) return list_failure(fmt::format("is malformed: {}", wire.error().detail()));
    if (wire->version != 1) return list_failure(fmt::format("has format {}, which this Quenlo can't read", wire->version));
    Manifest out;
    out.version = wire->version;
    out.builds = std::move(wire->builds);
    out.models = read_models(wire->models);
    return out;
}

downloads::InstallError builds_list_error(const downloads::HttpFailure& failure, std::string_view address) {
    if (failure.status == 404) return downloads::unavailable("Quenlo's builds aren't published yet. Try again later.").error();
    // No connection was tried: checking it would send the user the wrong way.
    if (auto off = downloads::downloads_off_text(address); off && failure.status == 0)
        return downloads::unavailable("Quenlo's builds list couldn't be downloaded. " + *off).error();
    std::string cause = "no connection";
    if (failure.status >= 400 && failure.status <= 599) {
        auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(failure.status));
        cause = fmt::format("the server answered {} {}", failure.status,
                            reason == "<unknown-status>" || reason.empty() ? std::string_view("<unknown status code>")
                                                                           : std::string_view(reason));
    }
    return downloads::unavailable(fmt::format(
                                      "Quenlo's builds list couldn't be downloaded ({}). Check your internet connection "
                                      "and try again.",
                                      cause))
        .error();
}

namespace {

asio::awaitable<InstallResult<std::string>> builds_list_download(downloads::HttpClient client, std::string address) {
    auto body = co_await downloads::http_get_text(client, address, {}, downloads::max_listing_bytes * 16);
    if (!body) co_return std::unexpected(builds_list_error(body.error(), address));
    co_return std::move(*body);
}

} // namespace

asio::awaitable<InstallResult<Manifest>> parse_builds_manifest(downloads::HttpClient client, std::string address,
                                                               std::string public_key) {
    auto list = co_await builds_list_download(client, address);
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto signature = co_await builds_list_download(client, address + ".sig");
    if (!signature) co_return std::unexpected(std::move(signature.error()));
    co_return verify_builds_manifest(*list, utf8_lossy(*signature), public_key);
}

const BuildFile* listed_file(const Manifest& manifest, std::string_view url) {
    for (const auto& build : manifest.builds)
        for (const auto& file : build.files)
            if (file.url == url) return &file;
    return nullptr;
}

struct BuildsManifestCache::State {
    Fetch fetch;
    std::function<Clock::time_point()> now;
    KeyedLock lock;
    std::optional<Clock::time_point> fetched_at;
    std::variant<std::shared_ptr<const Manifest>, std::string> outcome;
};

BuildsManifestCache::BuildsManifestCache(Fetch fetch, std::function<Clock::time_point()> now)
    : state_(std::make_shared<State>()) {
    if (!fetch) {
        fetch = []() -> asio::awaitable<InstallResult<Manifest>> {
            return parse_builds_manifest(downloads::http_client(), downloads::builds_list_url(),
                                         downloads::publishers().builds_key);
        };
    }
    state_->fetch = std::move(fetch);
    state_->now = std::move(now);
}

BuildsManifestCache::~BuildsManifestCache() = default;

asio::awaitable<InstallResult<std::shared_ptr<const Manifest>>> BuildsManifestCache::get(bool retry_failed) {
    auto state = state_;
    const auto freshness = this->freshness;
    // One fetch at a time: callers that arrive meanwhile wait for its outcome.
    auto guard = co_await state->lock.lock("builds");
    const bool fresh = state->fetched_at && state->now() - *state->fetched_at < freshness;
    if (fresh) {
        if (auto* list = std::get_if<std::shared_ptr<const Manifest>>(&state->outcome)) co_return *list;
        if (!retry_failed) co_return downloads::unavailable(std::get<std::string>(state->outcome));
    }
    auto fetched = co_await state->fetch();
    state->fetched_at = state->now();
    if (!fetched) {
        state->outcome = fetched.error().text();
        co_return std::unexpected(std::move(fetched.error()));
    }
    auto list = std::make_shared<const Manifest>(std::move(*fetched));
    state->outcome = list;
    co_return list;
}

} // namespace wyvel::runtimes
