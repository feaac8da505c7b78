/*
 * Carries the talk with the model helper over its pipes, one JSON value per line. Outgoing ops are
 * encoded by send_to_model_helper and written through HelperInput, which lets one line finish
 * before the next begins. Incoming lines are read by route_model_helper_events, decoded, and
 * pushed into the EventQueue of the request whose id they carry, or into every pending queue when
 * they carry none. When the output ends, helper_gone is set first, then each pending request gets
 * an error event.
 */
#include "core/models/helper_protocol.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/describe.hpp>

#include <charconv>
#include <cmath>

namespace wyvel::models {

BOOST_DESCRIBE_STRUCT(Sampling, (), (temperature, top_p, top_k, seed))
BOOST_DESCRIBE_ENUM(Room, whole, fit)
BOOST_DESCRIBE_STRUCT(LoadOp, (), (id, path, template_, context, gpu))
BOOST_DESCRIBE_STRUCT(ChatOp, (), (id, request, max_tokens, room, sampling))
BOOST_DESCRIBE_STRUCT(CancelOp, (), (target))
BOOST_DESCRIBE_STRUCT(UnloadOp, (), ())
BOOST_DESCRIBE_STRUCT(Usage, (), (prompt_tokens, cached_tokens, generated_tokens, first_token_ms, tokens_per_s))
BOOST_DESCRIBE_STRUCT(HelloEvent, (), (version))
BOOST_DESCRIBE_STRUCT(LoadingEvent, (), (id))
BOOST_DESCRIBE_STRUCT(ReadyEvent, (), (backend, model))
BOOST_DESCRIBE_STRUCT(DeltaEvent, (), (id, delta))
BOOST_DESCRIBE_STRUCT(DoneEvent, (), (id, message, finish, usage))
BOOST_DESCRIBE_STRUCT(ErrorEvent, (), (id, message))

} // namespace wyvel::models

namespace wyvel::codec {
// The member is template_ because template is a C++ keyword; on the wire it is "template".
template <>
struct Options<models::LoadOp> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "path", .required = true},
                                             {.member = "template_", .name = "template", .omit_default = true},
                                             {.member = "context", .required = true},
                                             {.member = "gpu", .required = true}};
};
// append_chat_line writes the "op" tag and the name "chat" by hand, so a change here must be made
// there too.
template <>
struct Options<models::ModelHelperOp> {
    static constexpr std::string_view tag = "op";
    static constexpr std::string_view names[] = {"load", "chat", "cancel", "unload"};
};
template <>
struct Options<models::Usage> {
    static constexpr FieldOption fields[] = {
        {.member = "prompt_tokens", .required = true},    {.member = "cached_tokens", .required = true},
        {.member = "generated_tokens", .required = true}, {.member = "first_token_ms", .required = true},
        {.member = "tokens_per_s", .required = true}};
};
template <>
struct Options<models::HelloEvent> {
    static constexpr FieldOption fields[] = {{.member = "version", .required = true}};
};
template <>
struct Options<models::LoadingEvent> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}};
};
template <>
struct Options<models::ReadyEvent> {
    static constexpr FieldOption fields[] = {{.member = "backend", .required = true}, {.member = "model", .required = true}};
};
template <>
struct Options<models::DeltaEvent> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true}, {.member = "delta", .required = true}};
};
template <>
struct Options<models::DoneEvent> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "message", .required = true},
                                             {.member = "finish", .required = true},
                                             {.member = "usage", .required = true}};
};
// The id is not required: an error without one concerns the helper as a whole and goes to every
// pending request.
template <>
struct Options<models::ErrorEvent> {
    static constexpr FieldOption fields[] = {{.member = "message", .required = true}};
};
template <>
struct Options<models::ModelHelperEvent> {
    static constexpr std::string_view tag = "event";
    static constexpr std::string_view names[] = {"hello", "loading", "ready", "delta", "done", "error"};
};
} // namespace wyvel::codec

namespace wyvel::models {
namespace {

constexpr std::string_view log_target = "wyvel_llm";
constexpr std::size_t read_chunk = 8 * 1024;
// A line longer than this is not an event of ours; the output is treated as ended.
constexpr std::size_t line_limit = 16 * 1024 * 1024;

// Reads lines: "\n" ends one, a "\r" before it is dropped, a last unterminated line counts.
class LineReader {
public:
    explicit LineReader(asio::posix::stream_descriptor pipe) : pipe_(std::move(pipe)) {}

    // The next line; none at the end, on a read error or past the line limit.
    asio::awaitable<std::optional<std::string>> next() {
        for (;;) {
            // The search resumes at scanned_, so a long line arriving in many chunks isn't
            // searched from its start each time. With "abc" held and "d\nef" arriving, it starts
            // at 3, finds the newline at 4, returns "abcd" and keeps "ef".
            if (auto at = buffer_.find('\n', scanned_); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                scanned_ = 0;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                co_return line;
            }
            scanned_ = buffer_.size();
            // Reached only when the buffer holds no newline. Reading stops once the buffer passes
            // the limit, so it never holds more than line_limit plus one chunk. The oversized text
            // is kept, which makes later calls return none as well.
            if (ended_ || buffer_.size() > line_limit) {
                if (buffer_.empty() || buffer_.size() > line_limit) co_return std::nullopt;
                std::string line = std::move(buffer_);
                // A moved-from string has no specified content; clearing it makes the next call
                // see an empty buffer and report the end.
                buffer_.clear();
                scanned_ = 0;
                co_return line;
            }
            char chunk[read_chunk];
            // as_tuple hands the error back as a value instead of throwing. The n bytes are
            // appended before the error is looked at, so text that came before the end is still
            // delivered.
            auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            buffer_.append(chunk, n);
            if (ec) ended_ = true;
        }
    }

private:
    asio::posix::stream_descriptor pipe_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

} // namespace

namespace {

// The double that prints like the float's shortest text, so 0.8f goes out as 0.8; NaN and the
// infinities stay as they are and go out as null.
double float_as_written(float value) {
    // A plain cast would turn 0.8f into about 0.800000012. Printing the shortest text "0.8" and
    // parsing that as a double gives 0.8.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double out = 0;
    std::from_chars(text, end, out);
    return out;
}

} // namespace

namespace {

// With this handler, invalid UTF-8 in a string becomes the replacement character; the library's
// default would throw.
constexpr auto replace_bad_utf8 = nlohmann::json::error_handler_t::replace;

// The chat's request holds the whole conversation: it is written straight into the line, where the
// codec's ordered value would copy it once more on the way.
void append_chat_line(const ChatOp& chat, std::string& out) {
    auto sampling = codec::encode_json(chat.sampling);
    // Both floats are overwritten after encoding, under the names they have on the wire, so that
    // they go out in their short form.
    sampling["temperature"] = float_as_written(chat.sampling.temperature);
    sampling["topP"] = float_as_written(chat.sampling.top_p);
    out += R"({"op":"chat","id":)";
    out += std::to_string(chat.id);
    out += R"(,"request":)";
    // This serializer belongs to the JSON library's detail namespace, not its public interface, so
    // check this call when the library is upgraded. It appends to out directly, without a
    // temporary string for the request.
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(out), ' ', replace_bad_utf8);
    writer.dump(chat.request, false, false, 0);
    out += R"(,"maxTokens":)";
    out += std::to_string(chat.max_tokens);
    out += R"(,"room":)";
    out += codec::encode_json(chat.room).dump();
    out += R"(,"sampling":)";
    out += sampling.dump(-1, ' ', false, replace_bad_utf8);
    out += '}';
}

// Appends to out and adds no newline; send_to_model_helper ends the line. Ops other than chat are
// small and go through the codec.
void append_model_helper_line(const ModelHelperOp& op, std::string& out) {
    if (const auto* chat = std::get_if<ChatOp>(&op)) return append_chat_line(*chat, out);
    out += codec::encode_json(op).dump(-1, ' ', false, replace_bad_utf8);
}

} // namespace

std::string model_helper_line(const ModelHelperOp& op) {
    std::string line;
    append_model_helper_line(op, line);
    return line;
}

Result<ModelHelperEvent> read_model_helper_event(std::string_view line) {
    return codec::read_json<ModelHelperEvent>(line);
}

// Hello and ready events have no id field. An error's id is already optional and passes through as
// it is, so an error without one also gives none.
std::optional<std::uint64_t> event_id(const ModelHelperEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<std::uint64_t> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, HelloEvent> || std::is_same_v<E, ReadyEvent>) return std::nullopt;
            else return e.id;
        },
        event);
}

// After close the event is dropped. The lock is released before the notification, so a woken
// reader doesn't run straight into it.
void EventQueue::push(ModelHelperEvent event) {
    {
        std::lock_guard hold(lock_);
        if (closed_) return;
        events_.push_back(std::move(event));
    }
    wake_->notify_one();
}

// Events queued before the close can still be taken; the reader learns of the end after the last
// of them.
void EventQueue::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
    }
    wake_->notify_one();
}

// An empty result has two meanings, told apart by ended: false is nothing yet, true is closed and
// drained. It is set on every call, whatever the caller passed in.
std::optional<ModelHelperEvent> EventQueue::try_next(bool& ended) {
    std::lock_guard hold(lock_);
    ended = false;
    if (!events_.empty()) {
        auto event = std::move(events_.front());
        events_.pop_front();
        return event;
    }
    ended = closed_;
    return std::nullopt;
}

asio::awaitable<std::optional<ModelHelperEvent>> EventQueue::next() {
    for (;;) {
        bool ended = false;
        if (auto event = try_next(ended)) co_return event;
        if (ended) co_return std::nullopt;
        // Waking proves nothing by itself, so the loop checks the queue again. It relies on wake_
        // keeping a notification that arrives between the check and this wait.
        co_await wake_->wait();
    }
}

// Shared with each running write, so the pipe and the lock outlive a HelperInput destroyed in the
// meantime. busy means some writer has the turn; waiting holds the others in order of arrival.
struct HelperInput::State {
    explicit State(asio::posix::stream_descriptor p) : pipe(std::move(p)) {}
    asio::posix::stream_descriptor pipe;
    std::mutex lock;
    bool busy = false;
    std::deque<std::shared_ptr<Notify>> waiting;
};

HelperInput::HelperInput(asio::posix::stream_descriptor pipe) : state_(std::make_shared<State>(std::move(pipe))) {}
HelperInput::~HelperInput() = default;

// Writes after this fail on the closed pipe and report helper_stopped. Writers still queued get
// their turns one by one and fail the same way.
void HelperInput::close() {
    boost::system::error_code ignored;
    std::lock_guard hold(state_->lock);
    state_->pipe.close(ignored);
}

asio::awaitable<Status> HelperInput::write(std::string line) {
    auto state = state_;
    // First come, first served: each writer waits for the one before it to finish its line.
    auto turn = std::make_shared<Notify>();
    bool mine = false;
    {
        // Testing busy and joining the queue happen under one hold. Otherwise the current writer
        // could finish in between, find nobody waiting, and leave this one without a wake-up.
        std::lock_guard hold(state->lock);
        if (!state->busy) {
            state->busy = true;
            mine = true;
        } else {
            state->waiting.push_back(turn);
        }
    }
    if (!mine) co_await turn->wait();
    // A destructor passes the turn on, so it happens on success, on error and on an exception
    // alike. busy stays true during a handover, so a newcomer can't overtake: with B and C waiting
    // behind A, A wakes B, B wakes C, and C clears busy.
    struct Release {
        std::shared_ptr<State> state;
        ~Release() {
            std::lock_guard hold(state->lock);
            if (state->waiting.empty()) {
                state->busy = false;
                return;
            }
            state->waiting.front()->notify_one();
            state->waiting.pop_front();
        }
    } release{state};
    // async_write goes on until the whole line is out or an error comes. The buffer only points at
    // line, which lives in this coroutine's frame until then.
    auto [ec, n] = co_await asio::async_write(state->pipe, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    if (ec || n != line.size()) co_return fail(std::string(helper_stopped));
    co_return Status{};
}

// Returns none on success and the error text otherwise. Taking input by value keeps the
// HelperInput alive while the write is suspended.
asio::awaitable<std::optional<std::string>> send_to_model_helper(std::shared_ptr<HelperInput> input, ModelHelperOp op) {
    std::string line;
    line.reserve(128);
    try {
        // An op that can't be encoded ends here, before a byte reaches the pipe, so the helper
        // never sees half a line.
        append_model_helper_line(op, line);
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    // JSON strings escape their newlines and the dumps are not indented, so this is the only
    // newline in the line.
    line += '\n';
    auto written = co_await input->write(std::move(line));
    if (!written) co_return std::string(helper_stopped);
    co_return std::nullopt;
}

asio::awaitable<void> route_model_helper_events(asio::posix::stream_descriptor output,
                                                std::shared_ptr<PendingRequests> pending,
                                                std::shared_ptr<std::atomic<bool>> helper_gone) {
    LineReader reader(std::move(output));
    for (;;) {
        auto line = co_await reader.next();
        // Output that isn't UTF-8 is treated like the end of the output, while a readable line
        // that isn't a known event is logged and skipped.
        if (!line || !is_utf8(*line)) break;
        auto event = read_model_helper_event(*line);
        if (!event) {
            log::warn(log_target, "not an event: " + event.error().message());
            continue;
        }
        // Released at the end of each round, before the next co_await, so the lock is never held
        // while the coroutine is suspended.
        std::lock_guard hold(pending->lock);
        if (auto id = event_id(*event)) {
            // An id missing from the table belongs to no pending request, and its event is
            // dropped.
            if (auto it = pending->table.find(*id); it != pending->table.end()) it->second->push(std::move(*event));
        } else {
            // Every queue needs its own copy, so the event is not moved here.
            for (auto& [id, queue] : pending->table) queue->push(*event);
        }
    }
    // Set before the table is emptied: whoever adds an entry under the lock after the swap gets no
    // error event from here, but can already see the flag.
    helper_gone->store(true);
    std::map<std::uint64_t, std::shared_ptr<EventQueue>> taken;
    {
        std::lock_guard hold(pending->lock);
        // Swapping the table out keeps the lock short; the pushes below run without it.
        taken.swap(pending->table);
    }
    for (auto& [id, queue] : taken) queue->push(ErrorEvent{std::nullopt, std::string(helper_stopped)});
}

asio::awaitable<void> log_model_helper_stderr(asio::posix::stream_descriptor error) {
    LineReader reader(std::move(error));
    for (;;) {
        // The error output is read to its end whatever it holds: a pipe closed early would end the
        // helper at its next line, and the model's libraries print the model's raw bytes.
        auto line = co_await reader.next();
        if (!line) co_return;
        // Bytes that aren't UTF-8 are converted for the log here, whereas on the event pipe they
        // end the reading.
        log::debug(log_target, is_utf8(*line) ? *line : utf8_lossy(*line));
    }
}

} // namespace wyvel::models
