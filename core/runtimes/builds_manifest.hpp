#pragma once
// Quenlo's signed builds list: the runtime builds Quenlo rebuilt and the local models it offers.
// Nothing of it is read before its minisign signature holds against the built-in key.

#include "core/downloads/builds.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/describe.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::runtimes {

namespace asio = boost::asio;
using downloads::InstallResult;

using downloads::Build;
using downloads::BuildFile;

enum class ModelKind { speech, vad, llm };
BOOST_DESCRIBE_ENUM(ModelKind, speech, vad, llm)
enum class Tested { full, load };
BOOST_DESCRIBE_ENUM(Tested, full, load)

struct ModelFile {
    std::string quant;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
};
BOOST_DESCRIBE_STRUCT(ModelFile, (), (quant, url, sha256, size))

struct Llm {
    std::string template_;
    std::uint32_t context = 0;
    bool thinking = false;
};
BOOST_DESCRIBE_STRUCT(Llm, (), (template_, context, thinking))

struct Model {
    std::string id;
    ModelKind kind = ModelKind::speech;
    std::string name;
    std::vector<std::string> languages;
    std::string license;
    std::string notice;
    std::string version;
    std::vector<ModelFile> files;
    std::optional<Llm> llm;
    Tested tested = Tested::full;
};
BOOST_DESCRIBE_STRUCT(Model, (), (id, kind, name, languages, license, notice, version, files, llm, tested))

struct Manifest {
    std::uint32_t version = 0;
    std::vector<Build> builds;
    std::vector<Model> models;
};

// Checks the signature, then reads the list; the failures are Unavailable sentences.
InstallResult<Manifest> verify_builds_manifest(std::string_view list_bytes, std::string_view signature_text,
                                               std::string_view public_key);

// The user's sentence for a failed download of the list or its signature from `address`.
downloads::InstallError builds_list_error(const downloads::HttpFailure& failure, std::string_view address);

// Downloads the list, then its signature (address + ".sig"), and verifies them.
asio::awaitable<InstallResult<Manifest>> parse_builds_manifest(downloads::HttpClient client, std::string address,
                                                               std::string public_key);

// The entry of the list that lists `url` among its files, if any.
const BuildFile* listed_file(const Manifest& manifest, std::string_view url);

// The last outcome of fetching the list, shared by every caller for 30 minutes.
class BuildsManifestCache {
public:
    using Clock = std::chrono::steady_clock;
    using Fetch = std::function<asio::awaitable<InstallResult<Manifest>>()>;

    // `fetch` defaults to the public list with the built-in key (or a test build's override).
    explicit BuildsManifestCache(Fetch fetch = {}, std::function<Clock::time_point()> now = Clock::now);
    ~BuildsManifestCache();

    std::chrono::seconds freshness{1800};

    // A remembered list is served either way; a remembered failure only without `retry_failed`.
    asio::awaitable<InstallResult<std::shared_ptr<const Manifest>>> get(bool retry_failed);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace wyvel::runtimes
