#include "core/logfiles/routes.hpp"

#include "core/api/answers.hpp"
#include "core/engine/error_status.hpp"
#include "core/logfiles/site_log_file.hpp"

#include <charconv>

namespace wyvel::logfiles {
namespace {

using api::Call;
using api::Response;

constexpr std::size_t default_limit = 500;

struct FileQuery {
    std::optional<std::string> source;
    std::optional<std::uint64_t> offset;
    std::optional<std::string> head;
    std::optional<std::uint64_t> limit;
};

api::ApiError query_refusal(std::string detail) {
    return {"Failed to deserialize query string: " + std::move(detail), 400};
}

std::expected<FileQuery, api::ApiError> read_query(std::string_view query) {
    FileQuery out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto equals = pair.find('=');
        auto key = api::percent_decode(pair.substr(0, equals));
        std::string plus_as_space(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
        auto value = api::percent_decode(plus_as_space);
        if (!key || !value) return std::unexpected(query_refusal("invalid percent-encoding"));
        auto number = [&](std::optional<std::uint64_t>& into) -> std::optional<api::ApiError> {
            if (into) return query_refusal("duplicate field `" + *key + "`");
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
            if (ec != std::errc() || end != value->data() + value->size() || value->empty()) {
                return query_refusal(*key + ": invalid digit found in string");
            }
            into = n;
            return std::nullopt;
        };
        auto text = [&](std::optional<std::string>& into) -> std::optional<api::ApiError> {
            if (into) return query_refusal("duplicate field `" + *key + "`");
            into = *value;
            return std::nullopt;
        };
        std::optional<api::ApiError> refused;
        if (*key == "source") refused = text(out.source);
        else if (*key == "head") refused = text(out.head);
        else if (*key == "offset") refused = number(out.offset);
        else if (*key == "limit") refused = number(out.limit);
        if (refused) return std::unexpected(std::move(*refused));
    }
    return out;
}

nlohmann::ordered_json page_json(const LogFilePage& page) {
    auto lines = nlohmann::ordered_json::array();
    for (const auto& line : page.lines) {
        lines.push_back({{"seq", line.seq}, {"source", line.source}, {"atMs", line.at_ms}, {"stream", line.stream},
                         {"text", line.text}});
    }
    return {{"lines", std::move(lines)},
            {"cursor", {{"offset", page.cursor.offset}, {"head", page.cursor.head}}},
            {"reset", page.reset},
            {"more", page.more}};
}

asio::awaitable<Response> file_handler(Call call) {
    auto query = read_query(call.query);
    if (!query) co_return api::error_response(query.error());
    if (!query->source) co_return api::error_response({"Say which log to read in `source`.", 400});
    if (query->offset.has_value() != query->head.has_value()) {
        co_return api::error_response({"Send `offset` and `head` together, as the last answer's cursor gave them.", 400});
    }
    std::optional<Cursor> cursor;
    if (query->offset) cursor = Cursor{*query->offset, *query->head};
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(query->limit.value_or(default_limit), 100000));
    auto page = co_await site_log_file(call.engine, *query->source, std::move(cursor), limit);
    if (!page) co_return engine::engine_error_response(page.error());
    co_return api::json_response(page_json(*page));
}

} // namespace

void add_routes(api::Router& router) { router.add(api::http::verb::get, "/v1/logs/file", file_handler); }

} // namespace wyvel::logfiles
