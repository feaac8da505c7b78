#pragma once
// The wire between the daemon and the model helper: one compact JSON object a line, requests on
// its standard input, events on its standard output, free text on its standard error. Events
// reach the request that waits for them through `PendingRequests`.

#include "core/base/result.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace wyvel::models {

struct Sampling {
    float temperature = 0.7f;
    float top_p = 0.8f;
    std::uint32_t top_k = 20;
    std::uint32_t seed = 0;
};

enum class Room { whole, fit };

struct LoadOp {
    std::uint64_t id = 0;
    std::string path;
    std::optional<std::string> template_;
    std::uint32_t context = 0;
    bool gpu = true;
};
struct ChatOp {
    std::uint64_t id = 0;
    nlohmann::json request;
    std::uint32_t max_tokens = 0;
    Room room = Room::fit;
    Sampling sampling;
};
struct CancelOp {
    std::uint64_t target = 0;
};
struct UnloadOp {};
using ModelHelperOp = std::variant<LoadOp, ChatOp, CancelOp, UnloadOp>;

struct Usage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint32_t generated_tokens = 0;
    std::uint64_t first_token_ms = 0;
    float tokens_per_s = 0;
};

struct HelloEvent {
    std::string version;
};
struct LoadingEvent {
    std::uint64_t id = 0;
};
struct ReadyEvent {
    std::string backend;
    std::string model;
};
struct DeltaEvent {
    std::uint64_t id = 0;
    nlohmann::json delta;
};
struct DoneEvent {
    std::uint64_t id = 0;
    nlohmann::json message;
    std::string finish;
    Usage usage;
};
struct ErrorEvent {
    std::optional<std::uint64_t> id;
    std::string message;
};
using ModelHelperEvent = std::variant<HelloEvent, LoadingEvent, ReadyEvent, DeltaEvent, DoneEvent, ErrorEvent>;

inline constexpr std::string_view helper_stopped = "Quenlo's model helper stopped.";

// The op as the compact line the helper reads, without its line feed.
std::string model_helper_line(const ModelHelperOp& op);
Result<ModelHelperEvent> read_model_helper_event(std::string_view line);
// The id the event names, if any.
std::optional<std::uint64_t> event_id(const ModelHelperEvent& event);

// The receiving side of one request's events; unbounded, as a request's events are bounded by
// its own token limit and the routing task must never wait on a slow reader.
class EventQueue {
public:
    void push(ModelHelperEvent event);
    void close();
    // The next event; none once closed and drained. Cancellable.
    asio::awaitable<std::optional<ModelHelperEvent>> next();
    // An event or the end without waiting; `ended` tells the end apart from nothing yet.
    std::optional<ModelHelperEvent> try_next(bool& ended);
    // Woken on every push and on close; others (a cancel token) may wake it too.
    const std::shared_ptr<Notify>& wake() const { return wake_; }

private:
    std::mutex lock_;
    std::deque<ModelHelperEvent> events_;
    bool closed_ = false;
    std::shared_ptr<Notify> wake_ = std::make_shared<Notify>();
};

struct PendingRequests {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<EventQueue>> table;
};

// The helper's standard input, behind a lock that serves writers in arrival order.
class HelperInput {
public:
    explicit HelperInput(asio::posix::stream_descriptor pipe);
    ~HelperInput();
    asio::awaitable<Status> write(std::string line);
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

asio::awaitable<std::optional<std::string>> send_to_model_helper(std::shared_ptr<HelperInput> input, ModelHelperOp op);

// Reads the helper's output until it ends, handing each event to the request it names (or every
// waiting request when it names none); at the end every waiting request gets "stopped".
asio::awaitable<void> route_model_helper_events(asio::posix::stream_descriptor output,
                                                std::shared_ptr<PendingRequests> pending,
                                                std::shared_ptr<std::atomic<bool>> helper_gone);
asio::awaitable<void> log_model_helper_stderr(asio::posix::stream_descriptor error);

} // namespace wyvel::models
