#include "core/calls/sending/outgoing.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/base/text/version.hpp"
#include "core/calls/call_text.hpp"
#include "core/codec/json_value.hpp"
#include "core/proxy/files/mime_table.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace wyvel::calls {
namespace {

namespace fs = std::filesystem;

const std::string size_message = fmt::format("A call sends at most {} MB. Send a smaller file.", max_body_bytes >> 20);

void add_if_absent(HeaderPairs& headers, std::string name, std::string value) {
    if (!header_value(headers, name)) headers.emplace_back(std::move(name), std::move(value));
}

std::string form_pair(std::string_view name, std::string_view value) {
    return serialize_form({{std::string(name), std::string(value)}});
}

void append_query(Url& url, const std::string& encoded) {
    if (encoded.empty()) return;
    if (url.query && !url.query->empty()) *url.query += "&" + encoded;
    else url.query = encoded;
}

// Fills a list's enabled entries with non-blank names, in order.
Result<std::vector<std::pair<std::string, std::string>>> filled_pairs(const std::vector<CallPair>& pairs,
                                                                        const VarContext& vars) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& pair : pairs) {
        if (!pair.enabled || is_blank(pair.name)) continue;
        auto name = substitute_call_vars(pair.name, vars);
        if (!name) return std::unexpected(std::move(name.error()));
        auto value = substitute_call_vars(pair.value, vars);
        if (!value) return std::unexpected(std::move(value.error()));
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

std::string json_escaped(std::string_view text) {
    auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

Result<std::string> read_body_file(const std::string& written, const BuildInput& input, fs::path& shown) {
    fs::path path(written);
    if (!path.is_absolute()) {
        if (!input.site_folder) return fail(fmt::format("{} isn't a full path.", written));
        path = *input.site_folder / path;
    }
    shown = path;
    std::error_code ec;
    if (input.files_inside_site) {
        // An AI tool's send may read only what the site's own folder holds, links resolved.
        const auto real = fs::canonical(path, ec);
        std::error_code folder_ec;
        const auto folder = input.site_folder ? fs::canonical(*input.site_folder, folder_ec) : fs::path();
        auto inside = [&] {
            if (ec || folder_ec || folder.empty()) return false;
            auto f = folder.begin();
            auto r = real.begin();
            for (; f != folder.end(); ++f, ++r) {
                if (r == real.end() || *f != *r) return false;
            }
            return true;
        };
        if (!inside()) {
            return fail(fmt::format("{} isn't inside the site's folder. AI tools can send only the site's own files.",
                                    path.string()));
        }
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(fmt::format("Couldn't read {}: {}. Check the path in Body.", path.string(), ec.message()));
    if (size > max_body_bytes) return fail(size_message);
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        return fail(fmt::format("Couldn't read {}: {}. Check the path in Body.", path.string(),
                                std::generic_category().message(errno)));
    }
    return bytes;
}

std::string quote_escaped(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else out += c;
    }
    return out;
}

std::optional<std::string> content_type_for(const fs::path& path) {
    const auto ext = path.extension().string();
    if (ext.size() < 2) return std::nullopt;
    auto type = proxy::mime_type_for(path.filename().string());
    if (type == "application/octet-stream" && ascii_lower(ext) != ".bin") return std::nullopt;
    return std::string(type);
}

} // namespace

void set_header(HeaderPairs& headers, std::string name, std::string value) {
    std::erase_if(headers, [&](const auto& pair) { return iequals(pair.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

Auth effective_auth(const CallRequest& request, const std::vector<CallFolder>& folders,
                    std::optional<std::string>* from_folder) {
    if (!std::holds_alternative<api::calls::InheritAuth>(request.auth)) return request.auth;
    for (const auto& folder : folders) {
        if (!std::holds_alternative<api::calls::InheritAuth>(folder.auth)) {
            if (from_folder) *from_folder = folder.id;
            return folder.auth;
        }
    }
    return api::calls::NoAuth{};
}

Result<Url> resolve_call_address(std::string_view address, const std::optional<std::string>& base) {
    const auto trimmed = std::string(trim_unicode_space(address));
    const auto refusal = [&] {
        return fail(fmt::format(
            "{} isn't an address Quenlo can send to. Start it with https:// or a / for the site.", trimmed));
    };
    std::string full;
    if (trimmed.starts_with('/')) {
        if (!base) return refusal();
        std::string_view b = *base;
        while (b.ends_with('/')) b.remove_suffix(1);
        full = std::string(b) + trimmed;
    } else if (trimmed.find("://") != std::string::npos) {
        full = trimmed;
    } else {
        full = "https://" + trimmed;
    }
    auto url = parse_url(full);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
        url->host->kind == UrlHost::Kind::empty || url->host->serialize().empty()) {
        return refusal();
    }
    return std::move(*url);
}

Result<OutgoingRequest> build_outgoing_request(const BuildInput& input) {
    static const VarContext no_vars;
    const VarContext& vars = input.vars ? *input.vars : no_vars;
    const CallRequest& request = input.request;
    OutgoingRequest out;

    auto address = substitute_call_vars(request.url, vars);
    if (!address) return std::unexpected(std::move(address.error()));
    auto url = resolve_call_address(*address, input.base_address);
    if (!url) return std::unexpected(std::move(url.error()));
    out.url = std::move(*url);

    auto params = filled_pairs(request.params, vars);
    if (!params) return std::unexpected(std::move(params.error()));
    if (!params->empty()) append_query(out.url, serialize_form(*params));

    for (auto folder = input.folders.rbegin(); folder != input.folders.rend(); ++folder) {
        auto headers = filled_pairs(folder->headers, vars);
        if (!headers) return std::unexpected(std::move(headers.error()));
        for (auto& [n, v] : *headers) set_header(out.headers, std::move(n), std::move(v));
    }
    auto own = filled_pairs(request.headers, vars);
    if (!own) return std::unexpected(std::move(own.error()));
    for (auto& [n, v] : *own) set_header(out.headers, std::move(n), std::move(v));

    std::vector<std::string> auth_masks;
    auto fill = [&](const std::string& text) { return substitute_call_vars(text, vars); };
    const Auth auth = effective_auth(request, input.folders);
    Status applied = std::visit(
        [&](const auto& a) -> Status {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, api::calls::BasicAuth>) {
                auto user = fill(a.username);
                if (!user) return std::unexpected(std::move(user.error()));
                auto password = fill(a.password);
                if (!password) return std::unexpected(std::move(password.error()));
                const auto joined = *user + ":" + *password;
                const auto encoded = base64_encode(joined);
                set_header(out.headers, "Authorization", "Basic " + encoded);
                for (const auto& secret : vars.secrets) {
                    std::size_t chars = 0;
                    for (std::size_t p = 0; p < secret.size(); ++chars) next_scalar(secret, p);
                    if (chars >= 4 && joined.find(secret) != std::string::npos) {
                        auth_masks.push_back(encoded);
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<A, api::calls::BearerAuth>) {
                auto token = fill(a.token);
                if (!token) return std::unexpected(std::move(token.error()));
                const auto trimmed = trim_unicode_space(*token);
                if (!trimmed.empty()) set_header(out.headers, "Authorization", fmt::format("Bearer {}", trimmed));
            } else if constexpr (std::is_same_v<A, api::calls::ApiKeyAuth>) {
                auto name = fill(a.name);
                if (!name) return std::unexpected(std::move(name.error()));
                auto value = fill(a.value);
                if (!value) return std::unexpected(std::move(value.error()));
                if (!is_blank(*name)) {
                    if (a.in == api::calls::KeyIn::header) set_header(out.headers, *name, *value);
                    else append_query(out.url, form_pair(*name, *value));
                }
            } else if constexpr (std::is_same_v<A, api::calls::SanctumAuth>) {
                add_if_absent(out.headers, "Accept", "application/json");
                const auto origin = out.url.origin();
                add_if_absent(out.headers, "Referer", origin + "/");
                add_if_absent(out.headers, "Origin", origin);
            } else if constexpr (std::is_same_v<A, api::calls::OAuth2Auth>) {
                if (!input.oauth_token || input.oauth_token->empty()) {
                    return fail("This call signs in with OAuth 2 and has no token yet. Get one from Auth › Get a new "
                                "token.");
                }
                set_header(out.headers, "Authorization", "Bearer " + *input.oauth_token);
            }
            return {};
        },
        auth);
    if (!applied) return std::unexpected(std::move(applied.error()));

    std::optional<std::string> content_type;
    bool multipart = false;
    Status body = std::visit(
        [&](const auto& b) -> Status {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, api::calls::JsonBody> || std::is_same_v<B, api::calls::TextBody> ||
                          std::is_same_v<B, api::calls::XmlBody>) {
                auto text = fill(b.text);
                if (!text) return std::unexpected(std::move(text.error()));
                out.body = std::move(*text);
                if constexpr (std::is_same_v<B, api::calls::JsonBody>) content_type = "application/json";
                else if constexpr (std::is_same_v<B, api::calls::TextBody>) content_type = "text/plain; charset=utf-8";
                else content_type = "application/xml";
            } else if constexpr (std::is_same_v<B, api::calls::FormBody>) {
                auto fields = filled_pairs(b.fields, vars);
                if (!fields) return std::unexpected(std::move(fields.error()));
                out.body = serialize_form(*fields);
                content_type = "application/x-www-form-urlencoded";
            } else if constexpr (std::is_same_v<B, api::calls::FileBody>) {
                auto path = fill(b.path);
                if (!path) return std::unexpected(std::move(path.error()));
                fs::path shown;
                auto bytes = read_body_file(*path, input, shown);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                out.body = std::move(*bytes);
                content_type = content_type_for(shown);
            } else if constexpr (std::is_same_v<B, api::calls::GraphqlBody>) {
                auto variables = fill(b.variables);
                if (!variables) return std::unexpected(std::move(variables.error()));
                nlohmann::ordered_json parsed = nullptr;
                if (!is_blank(*variables)) {
                    auto read = codec::parse_ordered_json(*variables);
                    if (!read)
                        return fail(fmt::format("The GraphQL variables aren't JSON: {}. Fix them in Body.",
                                                read.error().message()));
                    parsed = std::move(*read);
                }
                auto query = fill(b.query);
                if (!query) return std::unexpected(std::move(query.error()));
                nlohmann::ordered_json doc = nlohmann::ordered_json::object();
                doc["query"] = *query;
                doc["variables"] = std::move(parsed);
                out.body = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                content_type = "application/json";
            } else if constexpr (std::is_same_v<B, api::calls::MultipartBody>) {
                std::array<std::uint8_t, 12> random{};
                RAND_bytes(random.data(), static_cast<int>(random.size()));
                const std::string boundary = "wyvel-" + to_hex(random);
                for (const auto& part : b.parts) {
                    if (!part.enabled || is_blank(part.name)) continue;
                    auto name = fill(part.name);
                    if (!name) return std::unexpected(std::move(name.error()));
                    out.body += "--" + boundary + "\r\n";
                    if (!part.file) {
                        auto value = fill(part.value);
                        if (!value) return std::unexpected(std::move(value.error()));
                        out.body += fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n",
                                                quote_escaped(*name));
                        out.body += *value;
                    } else {
                        auto path = fill(*part.file);
                        if (!path) return std::unexpected(std::move(path.error()));
                        fs::path shown;
                        auto bytes = read_body_file(*path, input, shown);
                        if (!bytes) return std::unexpected(std::move(bytes.error()));
                        const auto type = content_type_for(shown).value_or("application/octet-stream");
                        out.body += fmt::format(
                            "Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
                            quote_escaped(*name), quote_escaped(utf8_lossy(shown.filename().string())), type);
                        out.body += *bytes;
                    }
                    out.body += "\r\n";
                    if (out.body.size() > max_body_bytes) return fail(size_message);
                }
                out.body += "--" + boundary + "--\r\n";
                content_type = "multipart/form-data; boundary=" + boundary;
                multipart = true;
            }
            return {};
        },
        request.body);
    if (!body) return std::unexpected(std::move(body.error()));
    if (out.body.size() > max_body_bytes) return fail(size_message);
    if (content_type && (multipart || !header_value(out.headers, "Content-Type"))) {
        set_header(out.headers, "Content-Type", *content_type);
    }
    add_if_absent(out.headers, "User-Agent", fmt::format("Quenlo/{}", version()));
    add_if_absent(out.headers, "Accept", "*/*");

    out.method = std::string(trim_unicode_space(request.method));
    for (char& c : out.method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }

    out.secrets = vars.secrets;
    auto add_mask = [&](std::string text) {
        if (std::find(out.secrets.begin(), out.secrets.end(), text) == out.secrets.end()) {
            out.secrets.push_back(std::move(text));
        }
    };
    for (const auto& secret : vars.secrets) {
        const auto form = percent_encode(secret, PercentEncodeSet::form);
        std::string spaced = form;
        for (std::size_t at = 0; (at = spaced.find('+', at)) != std::string::npos; at += 3) spaced.replace(at, 1, "%20");
        // As the address parser writes it into a query or a path, too.
        for (auto derived : {form, json_escaped(secret), spaced, percent_encode(secret, PercentEncodeSet::special_query),
                             percent_encode(secret, PercentEncodeSet::path)}) {
            if (derived != secret) add_mask(derived);
        }
    }
    for (auto& mask : auth_masks) add_mask(std::move(mask));
    return out;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<const std::string*> kept;
    for (const auto& secret : secrets) {
        std::size_t chars = 0;
        for (std::size_t p = 0; p < secret.size() && chars < 4; ++chars) next_scalar(secret, p);
        if (chars >= 4) kept.push_back(&secret);
    }
    std::string out(text);
    if (kept.empty()) return out;
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
    static const std::string mask = "••••••";
    const std::string* previous = nullptr;
    for (const auto* secret : kept) {
        if (previous && *previous == *secret) continue;
        previous = secret;
        std::string next;
        std::size_t pos = 0;
        for (std::size_t at; (at = out.find(*secret, pos)) != std::string::npos; pos = at + secret->size()) {
            next.append(out, pos, at - pos);
            next += mask;
        }
        if (pos == 0) continue;
        next.append(out, pos);
        out = std::move(next);
    }
    return out;
}

HeaderPairs mask_headers(const HeaderPairs& headers, const std::vector<std::string>& secrets) {
    HeaderPairs out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) out.emplace_back(name, mask_secrets(value, secrets));
    return out;
}

CapturedBody capture_body(std::string_view bytes, std::uint64_t size, const std::vector<std::string>& secrets) {
    CapturedBody out;
    const auto shown = bytes.substr(0, std::min<std::size_t>(bytes.size(), shown_body_bytes));
    if (!shown.empty() && is_utf8(shown)) out.text = mask_secrets(shown, secrets);
    out.size = size;
    out.truncated = size > shown.size();
    return out;
}

std::optional<std::string> shown_whole_text(std::string_view bytes, const std::vector<std::string>& secrets) {
    const auto shown = whole_characters_within(bytes, shown_body_bytes);
    if (shown.empty() || !is_utf8(shown)) return std::nullopt;
    return mask_secrets(shown, secrets);
}

} // namespace wyvel::calls
