#include "core/calls/import/import_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/base/runtime.hpp"
#include "core/calls/sending/call_send.hpp"
#include "core/calls/calls_ops.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/site_routes.hpp"
#include "core/calls/import/import_apply.hpp"
#include "core/calls/import/importers.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/error_status.hpp"
#include "core/platform/files.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::call_import {
namespace {

using api::Call;
using api::Response;
using engine::EngineError;
using http = boost::beast::http::verb;

// The text of a 20 MiB file, escaped, and the rest of the body.
constexpr std::size_t import_body_limit = 25'165'824;

Response refusal(std::string text) { return api::error_response({std::move(text), 400}); }

// The address as typed, but for a password in its user part: a refusal shows it on screen.
std::string shown_address(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto start = scheme + 3;
    const std::string_view authority = std::string_view(url).substr(start, url.find_first_of("/?#", start) - start);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return url;
    return url.substr(0, start + colon + 1) + "\u2022\u2022\u2022\u2022\u2022\u2022" + url.substr(start + at);
}

template <class F>
asio::awaitable<std::expected<Importing, std::string>> on_pool(F work) {
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return std::unexpected(done.error().message());
    co_return std::move(*done);
}

std::optional<sites::Site> find_site(const engine::Engine& engine, const std::string& name) {
    auto sites = sites::sites_snapshot(engine);
    if (!sites) return std::nullopt;
    for (const auto& site : *sites) {
        if (site.name == name) return site;
    }
    return std::nullopt;
}

SourceWording text_wording(const api::calls::TextImport& text) {
    return !text.name || *text.name == "curl" ? SourceWording::calls : SourceWording::file;
}

struct Fetched {
    std::optional<Response> error;
    std::string body;
};

asio::awaitable<Fetched> fetch(std::shared_ptr<engine::Engine> engine, const std::string& site, const std::string& url) {
    api::calls::SendInput input;
    input.request = new_call_request("GET", url);
    auto whole = std::make_shared<calls::WholeAnswer>();
    whole->limit = max_import_text + 1;
    auto sending = calls::send_site_call(engine, site, std::move(input), whole);
    auto sent = co_await std::move(sending);
    if (!sent) co_return Fetched{engine::engine_error_response(sent.error()), {}};
    const auto* response = std::get_if<calls::ResponseOutcome>(&sent->outcome);
    if (!response) {
        co_return Fetched{
            refusal(fmt::format("Couldn't get {}. Check the address, then try again.", shown_address(url))), {}};
    }
    if (response->status < 200 || response->status > 299) {
        co_return Fetched{refusal(
            fmt::format("{} answered {}. Check the address, then try again.", shown_address(url), response->status)), {}};
    }
    // Read only as far as the limit: the size it names is at least that far.
    if (whole->size > max_import_text) co_return Fetched{refusal(too_large_text(whole->size)), {}};
    co_return Fetched{std::nullopt, std::move(whole->body)};
}

// A preview is read by a person: its calls stop at a count and a size, and it says so; the
// import itself still takes every call.
constexpr std::size_t preview_calls = 1000;
constexpr std::uint64_t preview_bytes = 4u << 20;

void bound_preview(Imported& imported) {
    std::uint64_t bytes = 0;
    std::size_t kept = 0;
    while (kept < imported.calls.size() && kept < preview_calls) {
        bytes += imported_call_json_size(imported.calls[kept]);
        if (bytes > preview_bytes && kept > 0) break;
        ++kept;
    }
    if (kept == imported.calls.size()) return;
    imported.warnings.push_back(fmt::format("The preview shows the first {} of {} calls; importing adds them all.", kept,
                                            imported.calls.size()));
    imported.calls.resize(kept);
}

asio::awaitable<Response> import_handler(Call call, api::calls::ImportInput input) {
    const std::string site_name = call.captures[0];
    auto site = find_site(*call.engine, site_name);
    if (!site) co_return engine::engine_error_response(EngineError::no_site(site_name));
    std::expected<Importing, std::string> got;
    SourceWording wording = SourceWording::calls;
    if (auto* text = std::get_if<api::calls::TextImport>(&input.source)) {
        wording = text_wording(*text);
        auto work = [text = std::move(*text)] { return import_calls_document(text.name, text.text); };
        got = co_await on_pool(std::move(work));
    } else if (auto* folder = std::get_if<api::calls::FolderImport>(&input.source)) {
        wording = SourceWording::folder;
        auto work = [path = platform::expand_home_prefix(folder->path)] { return import_calls_from_folder(path); };
        got = co_await on_pool(std::move(work));
    } else if (auto* url = std::get_if<api::calls::UrlImport>(&input.source)) {
        auto fetched = co_await fetch(call.engine, site_name, url->url);
        if (fetched.error) co_return std::move(*fetched.error);
        auto slash = url->url.rfind('/');
        std::optional<std::string> name = slash == std::string::npos ? url->url : url->url.substr(slash + 1);
        auto work = [name = std::move(name), body = std::move(fetched.body)] { return import_calls_document(name, body); };
        got = co_await on_pool(std::move(work));
    } else if (auto* picks = std::get_if<api::calls::RoutesImport>(&input.source)) {
        // The kept list, so the positions are those of the list the user saw.
        auto list = co_await calls::read_site_routes(call.engine, site_name, false, true);
        if (!list) co_return engine::engine_error_response(list.error());
        std::vector<sites::Route> picked;
        if (!picks->pick) picked = list->routes;
        else {
            for (const auto at : *picks->pick) {
                if (at < list->routes.size()) picked.push_back(list->routes[at]);
            }
        }
        const auto made = calls::routes_to_calls(picked);
        Imported plan;
        for (const auto& f : made.folders) plan.folders.push_back({f.key, std::nullopt, f.name, f.auth, {}, {}});
        for (const auto& c : made.calls) plan.calls.push_back({c.folder, c.name, c.request});
        got = Importing(std::move(plan));
    }
    if (!got) co_return api::error_response({got.error(), 500});
    if (!*got) co_return refusal(got->error());
    Imported imported = std::move(**got);
    rewrite_site_addresses(imported, site->domain);
    add_cut_short_warning(imported, wording, input.apply);
    warn_about_credentials(imported);
    if (!input.apply) {
        bound_preview(imported);
        nlohmann::json preview = codec::encode_json(imported);
        co_return api::json_response(nlohmann::json{{"preview", std::move(preview)}});
    }
    auto apply = [engine = call.engine, site_name, imported = std::move(imported),
                  into = std::move(input.into)]() mutable -> engine::EngineResult<nlohmann::json> {
        calls::ensure_calls_project(*engine, site_name);
        auto warnings = imported.warnings;
        if (auto done = import_into_site_calls(*engine, site_name, std::move(imported), into); !done) {
            return std::unexpected(std::move(done.error()));
        }
        auto view = calls::site_calls_view(*engine, site_name);
        if (!view) return std::unexpected(std::move(view.error()));
        nlohmann::json out = codec::encode_json(*view);
        out["warnings"] = std::move(warnings);
        return out;
    };
    auto applied = co_await run_blocking(std::move(apply));
    if (!applied) co_return api::error_response({applied.error().message(), 500});
    if (!*applied) co_return engine::engine_error_response(applied->error());
    co_return api::json_response(std::move(**applied));
}

} // namespace

void add_routes(api::Router& router) {
    api::add(router, http::post, "/v1/sites/{name}/calls/import",
             api::with_body<api::calls::ImportInput>(import_handler, {.body_limit = import_body_limit}));
}

} // namespace wyvel::call_import
