/*
 * Maps the HTTP calls for notes onto the engine's note operations and turns their results into
 * responses. A handler reads its query record or takes a body already decoded by with_body, awaits
 * one operation and hands the result on, mostly to answer, which picks the error, the plain
 * success or the JSON. Pictures travel as base64 inside JSON both ways, so an upload's size is
 * checked on the encoded body and again once decoded. add_routes binds the handlers to their
 * paths.
 */
#include "core/notes/note_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/query.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/notes/note_ops.hpp"
#include "core/notes/note_pictures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace wyvel::notes {

struct NoteImageBody {
    std::string data;
};
BOOST_DESCRIBE_STRUCT(NoteImageBody, (), (data))

} // namespace wyvel::notes

namespace wyvel::codec {
// The specialization has to stand in the codec's namespace and ahead of with_body<NoteImageBody>
// below, since the codec must not be instantiated for the type before it.
template <>
struct Options<notes::NoteImageBody> {
    static constexpr FieldOption fields[] = {{.member = "data", .required = true}};
};
} // namespace wyvel::codec

namespace wyvel::notes {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;

// Four times a third of the picture limit, and room for the JSON around it.
constexpr std::size_t image_body_limit = 4 * (note_image_max_bytes / 3) + 65536;
// Used for both size checks, so a client reads the same sentence whichever one refuses. The shift
// divides by 1048576: 5242880 bytes would read as 5 MB.
const std::string picture_too_large = fmt::format("A picture in a note can be at most {} MB.", note_image_max_bytes >> 20);

template <class T>
Response answer(const engine::EngineResult<T>& result) {
    if (!result) return engine::engine_error_response(result.error());
    // The discarded branch isn't instantiated, so *result is never encoded for a result without a
    // value.
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return api::json_response(codec::encode_json(*result));
}

std::optional<NoteSort> parse_note_sort(std::string_view text) {
    if (text == "updated") return NoteSort::updated;
    if (text == "created") return NoteSort::created;
    if (text == "title") return NoteSort::title;
    if (text == "relevance") return NoteSort::relevance;
    return std::nullopt;
}

asio::awaitable<Response> list_handler(Call call) {
    auto read = api::read_query_record<api::NotesQuery>(call.query);
    if (!read) co_return std::move(read.error());
    NoteQuery query;
    // A blank sort counts as none given and leaves the choice to the search; an unknown word is a
    // 400 rather than a silent default.
    if (read->sort) {
        auto text = trim_unicode_space(*read->sort);
        if (!text.empty()) {
            auto parsed = parse_note_sort(text);
            if (!parsed) {
                co_return api::error_response(
                    {fmt::format("Sort notes by updated, created, title or relevance, not {}.", text), 400});
            }
            query.sort = *parsed;
        }
    }
    query.site = optional_site_filter(*call.engine, read->site);
    query.text = std::move(read->q);
    query.tag = std::move(read->tag);
    co_return answer(co_await list_notes(call.engine, std::move(query)));
}

asio::awaitable<Response> tags_handler(Call call) {
    auto read = api::read_query_record<api::SiteQuery>(call.query);
    if (!read) co_return std::move(read.error());
    auto site = optional_site_filter(*call.engine, read->site);
    co_return answer(co_await list_note_tags(call.engine, std::move(site)));
}

asio::awaitable<Response> titles_handler(Call call) { co_return answer(co_await note_titles(call.engine)); }

asio::awaitable<Response> get_handler(Call call) { co_return answer(co_await load_note(call.engine, call.captures.at(0))); }

asio::awaitable<Response> delete_handler(Call call) {
    co_return answer(co_await delete_note(call.engine, call.captures.at(0)));
}

asio::awaitable<Response> create_handler(Call call, NewNote body) {
    co_return answer(co_await create_note(call.engine, std::move(body)));
}

asio::awaitable<Response> change_handler(Call call, NotePatch body) {
    co_return answer(co_await change_note(call.engine, call.captures.at(0), std::move(body)));
}

// Browsers and clipboards hand out pictures in forms the decoder's own fault ("the length 26 isn't a
// multiple of 4") doesn't explain, so those get a fault that says what to send instead.
std::string base64_fault(std::string_view text, std::string decoder_fault) {
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::string head(text.substr(0, 5));
    std::ranges::transform(head, head.begin(), lower);
    // Checked first because a data: address can also hold a hyphen, as in image/x-icon, and would
    // then be taken for the URL-safe alphabet.
    if (head == "data:") return "that's a data: address; send only the base64 after its comma";
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return "it has spaces or line breaks inside; send it as one line";
    if (text.find('%') != std::string_view::npos) return "it's percent-encoded; send the base64 itself";
    if (text.find_first_of("-_") != std::string_view::npos) {
        return "it uses the URL-safe alphabet (- and _); send standard base64 with + and /";
    }
    // 26 letters leave 26 % 4 = 2, so padding is missing; text that already holds an = or a stray
    // sign keeps the decoder's fault.
    if (text.size() % 4 != 0 && text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string_view::npos) {
        return "the closing = padding is missing";
    }
    return decoder_fault;
}

asio::awaitable<Response> upload_handler(Call call, NoteImageBody body) {
    // Space around the text is forgiven, so base64_fault only meets space inside it. The view
    // points into body, which lives in the coroutine's frame until the handler ends.
    const std::string_view text = trim_unicode_space(body.data);
    auto bytes = base64_decode_strict(text);
    if (!bytes) {
        co_return api::error_response({"Send the picture as base64: " + base64_fault(text, std::move(bytes.error())), 400});
    }
    // The body limit leaves 65536 bytes of slack, so a picture slightly over the limit can get
    // past it; the decoded size decides.
    if (bytes->size() > note_image_max_bytes) co_return api::error_response({picture_too_large, 413});
    co_return answer(co_await save_note_image(call.engine, std::move(*bytes)));
}

asio::awaitable<Response> picture_handler(Call call) {
    auto picture = co_await get_note_image(call.engine, call.captures.at(0));
    if (!picture) co_return engine::engine_error_response(picture.error());
    nlohmann::ordered_json out{{"name", picture->name}, {"mime", picture->mime}, {"data", base64_encode(picture->bytes)}};
    co_return api::json_response(out);
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/notes", list_handler);
    api::add(router, verb::post, "/v1/notes", api::with_body<NewNote>(create_handler));
    // These literal paths have the shape of /v1/notes/{id}; keep them ahead of it, since a router
    // that takes the first match would read "tags" as an id.
    router.add(verb::get, "/v1/notes/tags", tags_handler);
    router.add(verb::get, "/v1/notes/titles", titles_handler);
    api::add(router, verb::post, "/v1/notes/images",
             api::with_body<NoteImageBody>(upload_handler, {.body_limit = image_body_limit, .too_large = picture_too_large}));
    router.add(verb::get, "/v1/notes/images/{name}", picture_handler);
    router.add(verb::get, "/v1/notes/{id}", get_handler);
    api::add(router, verb::post, "/v1/notes/{id}", api::with_body<NotePatch>(change_handler));
    router.add(verb::delete_, "/v1/notes/{id}", delete_handler);
}

} // namespace wyvel::notes
