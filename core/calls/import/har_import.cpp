// HAR logs from browsers' developer tools: one call per distinct request, a folder per host; the
// page's own assets and repeated requests are left out and counted.

#include "core/calls/import/importers.hpp"

#include "core/base/hash.hpp"
#include "core/base/text/url.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::call_import {
namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The browser's own resource type is tried first. An entry without one, or with a type outside the
// set, is still judged by the response's MIME type, so an "xhr" entry that returned image/png
// counts as an asset too.
bool is_asset(const Json& entry) {
    if (auto type = text_member(entry, "_resourceType")) {
        static const std::set<std::string> assets{"font", "image", "media", "script", "manifest", "stylesheet"};
        if (assets.contains(lower(*type))) return true;
    }
    const auto& mime_value = at_pointer(entry, "/response/content/mimeType");
    if (!mime_value.is_string()) return false;
    const auto mime = lower(mime_value.get_ref<const std::string&>());
    return mime.starts_with("image/") || mime.starts_with("font/") || mime.starts_with("text/css") ||
           mime.find("font-") != std::string::npos || mime.find("javascript") != std::string::npos ||
           mime.find("ecmascript") != std::string::npos;
}

std::vector<CallPair> har_headers_to_pairs(const Json& headers) {
    std::vector<CallPair> out;
    if (!headers.is_array()) return out;
    for (const auto& header : headers) {
        auto name = text_member(header, "name");
        // Names starting with a colon are HTTP/2 pseudo-headers such as ":authority", which repeat
        // parts of the request line. Host and Content-Length follow from the address and the body,
        // so recorded copies could contradict an edited call.
        if (!name || name->empty() || name->starts_with(':') || calls::iequals(*name, "host") ||
            calls::iequals(*name, "content-length")) {
            continue;
        }
        out.push_back(new_enabled_pair(*name, json_value_text(member(header, "value"))));
    }
    return out;
}

// The request's method, address and whole body fed to SipHash-1-3 with the import's random keys
// as the record writer writes them, without building the text: one word per call, and bodies
// chosen to collide can't hide a request.
class HashingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    HashingOutput(std::uint64_t k0, std::uint64_t k1) : hash(k0, k1) {}
    void write_character(char c) override { hash.update({&c, 1}); }
    void write_characters(const char* s, std::size_t length) override { hash.update({s, length}); }
    SipHash13 hash;
};

// One part per param, whatever it holds; a file part is one that names a file.
std::vector<api::calls::CallPart> read_har_params(const Json& params) {
    std::vector<api::calls::CallPart> parts;
    parts.reserve(params.size());
    for (const auto& param : params) {
        api::calls::CallPart part;
        part.name = text_member(param, "name").value_or("");
        if (auto file = text_member(param, "fileName"); file && !file->empty()) part.file = *file;
        else part.value = text_member(param, "value").value_or("");
        parts.push_back(std::move(part));
    }
    return parts;
}

// Headers take no part in the digest: two requests with the same method, address and body count as
// one even if their headers differ. The keys must stay the same for a whole import, or equal
// requests would no longer give equal digests.
std::uint64_t request_digest(const CallRequest& request, std::uint64_t k0, std::uint64_t k1) {
    auto out = std::make_shared<HashingOutput>(k0, k1);
    out->write_characters(request.method.data(), request.method.size());
    out->write_character(' ');
    out->write_characters(request.url.data(), request.url.size());
    out->write_character(' ');
    // The serializer writes straight into the hash through the adapter. With the replace handler,
    // bytes that aren't UTF-8 become a replacement character; the default handler would throw and
    // end the import.
    nlohmann::detail::serializer<Json> writer(out, ' ', Json::error_handler_t::replace);
    writer.dump(codec::encode_json(request.body), false, false, 0);
    return out->hash.finish();
}

} // namespace

Importing import_har(const Json& document) {
    const auto& entries = at_pointer(document, "/log/entries");
    // Only a missing or mistyped list is refused here; an empty array passes and goes on to the
    // summary.
    if (!entries.is_array()) {
        return std::unexpected("This HAR file has no requests in it. Save it again with the requests listed.");
    }
    CallsImport im;
    int assets = 0, repeats = 0;
    std::set<std::uint64_t> seen;
    for (const auto& entry : entries) {
        const auto& request = member(entry, "request");
        auto url = text_member(request, "url");
        // Entries such as data: or blob: addresses are skipped before the asset check, so they
        // don't show up in either count.
        if (!url || !(url->starts_with("http://") || url->starts_with("https://"))) continue;
        if (is_asset(entry)) {
            ++assets;
            continue;
        }
        auto method = text_member(request, "method").value_or("");
        auto call = new_call_request(method.empty() ? "GET" : method, *url);
        call.headers = har_headers_to_pairs(member(request, "headers"));
        if (const auto& post = member(request, "postData"); post.is_object()) {
            auto mime = text_member(post, "mimeType").value_or("");
            const auto& params = member(post, "params");
            // Only a multipart body with its params listed is rebuilt part by part. Other bodies
            // go through their recorded text.
            if (lower(mime).starts_with("multipart/form-data") && params.is_array()) {
                call.body = api::calls::MultipartBody{read_har_params(params)};
            } else {
                std::optional<std::string> type;
                // The header that was sent wins over the log's mimeType, which only fills in when
                // there is no such header.
                if (auto header = enabled_pair_value(call.headers, "content-type")) type = std::string(*header);
                else if (!mime.empty()) type = mime;
                call.body = body_kind_of_content(type, text_member(post, "text").value_or(""));
            }
            // A recorded multipart Content-Type names the boundary of the recorded body, which
            // wouldn't match a body put together again from parts. This stands after both branches
            // because either can yield a multipart body.
            if (std::holds_alternative<api::calls::MultipartBody>(call.body)) {
                std::erase_if(call.headers, [](const CallPair& h) { return calls::iequals(h.name, "content-type"); });
            }
        }
        // The digest is taken once the body is final. insert reports false for a digest already in
        // the set, so the first of several equal requests is the one that stays.
        if (!seen.insert(request_digest(call, im.key0, im.key1)).second) {
            ++repeats;
            continue;
        }
        std::string host = "Requests";
        // An address that doesn't parse, or has no host name, still keeps its call, under a folder
        // named "Requests".
        if (auto parsed = parse_url(*url); parsed && parsed->host && !parsed->hostname().empty()) host = parsed->hostname();
        auto folder = import_find_or_add_folder(im, std::nullopt, host);
        // The name is worked out in its own statement because the next one moves the call away,
        // and the order in which arguments are evaluated isn't fixed.
        auto name = default_call_name(call);
        import_add_call(im, folder, name, std::move(call));
    }
    if (assets > 0) {
        import_warn(im, fmt::format("Left out {} requests for the page's images, fonts, stylesheets and scripts.", assets));
    }
    if (repeats > 0) import_warn(im, fmt::format("Left out {} requests that repeat one already imported.", repeats));
    return finish_import_summary(im);
}

} // namespace wyvel::call_import
