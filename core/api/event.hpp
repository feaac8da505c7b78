#pragma once
// The live events the engine broadcasts and GET /v1/events streams. Each is an object tagged by
// `type`; texts list the tags in the order of the variants.

#include "core/api/notification.hpp"
#include "core/api/records/request_records.hpp"
#include "core/api/records/scratchpad_records.hpp"
#include "core/api/records/terminal_records.hpp"
#include "core/api/records/trace_records.hpp"
#include "core/api/records/webhook_records.hpp"
#include "core/base/async/broadcast.hpp"
#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::api {

struct StateEvent {};
BOOST_DESCRIBE_STRUCT(StateEvent, (), ())

struct NoticeEvent {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(NoticeEvent, (), (text))

struct TerminalOutputEvent {
    std::string id;
    std::uint64_t seq = 0;
    std::string data;
};
BOOST_DESCRIBE_STRUCT(TerminalOutputEvent, (), (id, seq, data))

struct TerminalClosedEvent {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(TerminalClosedEvent, (), (id))

struct TasksEvent {
    std::string site;
};
BOOST_DESCRIBE_STRUCT(TasksEvent, (), (site))

struct NotesEvent {};
BOOST_DESCRIBE_STRUCT(NotesEvent, (), ())

struct NotificationsChangedEvent {};
BOOST_DESCRIBE_STRUCT(NotificationsChangedEvent, (), ())

struct ScratchpadClosedEvent {
    std::string id;
};
BOOST_DESCRIBE_STRUCT(ScratchpadClosedEvent, (), (id))

struct CallsEvent {
    std::string site;
};
BOOST_DESCRIBE_STRUCT(CallsEvent, (), (site))

struct CallSendingEvent {
    std::string site;
    std::uint64_t id = 0;
    std::optional<std::string> call; // written as null when absent
};
BOOST_DESCRIBE_STRUCT(CallSendingEvent, (), (site, id, call))

struct CallSentEvent {
    std::string site;
    std::uint64_t id = 0;
    std::optional<std::string> call;     // written as null when absent
    std::optional<std::uint16_t> status; // written as null when absent
};
BOOST_DESCRIBE_STRUCT(CallSentEvent, (), (site, id, call, status))

struct CanonicalEvent {
    std::map<std::string, nlohmann::json> fields; // keys in ascending order
};
BOOST_DESCRIBE_STRUCT(CanonicalEvent, (), (fields))

struct ChatEvent {
    std::string chat;
    std::string kind;
    nlohmann::json data;
};
BOOST_DESCRIBE_STRUCT(ChatEvent, (), (chat, kind, data))

struct AssistEvent {
    std::string site;
    std::string kind;
    nlohmann::json data;
};
BOOST_DESCRIBE_STRUCT(AssistEvent, (), (site, kind, data))

struct ChangesOutputEvent {
    std::string site;
    std::string text;
};
BOOST_DESCRIBE_STRUCT(ChangesOutputEvent, (), (site, text))

// `data` keeps its members in the order written: a record's own, as it describes them.
struct VoiceEvent {
    std::string kind;
    nlohmann::ordered_json data;
};
BOOST_DESCRIBE_STRUCT(VoiceEvent, (), (kind, data))

// Where a log line came from: the process's output, its errors, or Quenlo about it.
enum class Stream { stdout_, stderr_, system };
BOOST_DESCRIBE_ENUM(Stream, stdout_, stderr_, system)

// One line a supervised process (or the supervisor about it) wrote.
struct LogEvent {
    std::uint64_t seq = 0;
    std::string source;
    std::uint64_t at_ms = 0;
    Stream stream = Stream::system;
    std::string text;
    bool operator==(const LogEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(LogEvent, (), (seq, source, at_ms, stream, text))

// The events a scratchpad run reported since `seq`.
struct ScratchpadRunEvent {
    std::string id;
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    std::vector<RunEvent> events;
};
BOOST_DESCRIBE_STRUCT(ScratchpadRunEvent, (), (id, run, seq, events))

using Event = std::variant<StateEvent, RequestSummary, LogEvent, Dump, webhooks::DeliverySummary, NoticeEvent,
                           TerminalInfo, TerminalOutputEvent, TerminalClosedEvent, TasksEvent, NotesEvent, Notification, NotificationsChangedEvent,
                           ScratchpadInfo, ScratchpadRunEvent, ScratchpadClosedEvent, CallsEvent, CallSendingEvent,
                           CallSentEvent, TraceSummary, ExecutionDone, CanonicalEvent, ChatEvent, AssistEvent,
                           ChangesOutputEvent, VoiceEvent>;

} // namespace wyvel::api

// A variant's own members are all required but the optional ones; texts name them as variants.
#define WYVEL_EVENT_PAYLOAD(Record, Variant, ...)                            \
    template <>                                                             \
    struct wyvel::codec::Options<wyvel::api::Record> {                      \
        static constexpr std::string_view name = "variant Event::" Variant; \
        static constexpr FieldOption fields[] = {__VA_ARGS__};              \
    };
WYVEL_EVENT_PAYLOAD(NoticeEvent, "Notice", {.member = "text", .required = true})
WYVEL_EVENT_PAYLOAD(TerminalOutputEvent, "TerminalOutput", {.member = "id", .required = true},
                    {.member = "seq", .required = true}, {.member = "data", .required = true})
WYVEL_EVENT_PAYLOAD(TerminalClosedEvent, "TerminalClosed", {.member = "id", .required = true})
WYVEL_EVENT_PAYLOAD(TasksEvent, "Tasks", {.member = "site", .required = true})
WYVEL_EVENT_PAYLOAD(ScratchpadRunEvent, "ScratchpadRun", {.member = "id", .required = true},
                    {.member = "run", .required = true}, {.member = "seq", .required = true},
                    {.member = "events", .required = true})
WYVEL_EVENT_PAYLOAD(ScratchpadClosedEvent, "ScratchpadClosed", {.member = "id", .required = true})
WYVEL_EVENT_PAYLOAD(CallsEvent, "Calls", {.member = "site", .required = true})
WYVEL_EVENT_PAYLOAD(CallSendingEvent, "CallSending", {.member = "site", .required = true},
                    {.member = "id", .required = true})
WYVEL_EVENT_PAYLOAD(CallSentEvent, "CallSent", {.member = "site", .required = true},
                    {.member = "id", .required = true})
WYVEL_EVENT_PAYLOAD(CanonicalEvent, "Canonical", {.member = "fields", .required = true})
WYVEL_EVENT_PAYLOAD(ChatEvent, "Chat", {.member = "chat", .required = true}, {.member = "kind", .required = true},
                    {.member = "data", .required = true})
WYVEL_EVENT_PAYLOAD(AssistEvent, "Assist", {.member = "site", .required = true},
                    {.member = "kind", .required = true}, {.member = "data", .required = true})
WYVEL_EVENT_PAYLOAD(ChangesOutputEvent, "ChangesOutput", {.member = "site", .required = true},
                    {.member = "text", .required = true})
WYVEL_EVENT_PAYLOAD(VoiceEvent, "Voice", {.member = "kind", .required = true}, {.member = "data", .required = true})
#undef WYVEL_EVENT_PAYLOAD

// A log line's `seq` is 0 when absent; its other members are required.
template <>
struct wyvel::codec::Options<wyvel::api::LogEvent> {
    static constexpr std::string_view name = "LogLine";
    static constexpr FieldOption fields[] = {{.member = "source", .required = true},
                                             {.member = "at_ms", .required = true},
                                             {.member = "stream", .required = true},
                                             {.member = "text", .required = true}};
};

template <>
struct wyvel::codec::Options<wyvel::api::Event> {
    static constexpr std::string_view name = "Event";
    static constexpr std::string_view tag = "type";
    // In the variant's order.
    static constexpr std::string_view names[] = {
        "state", "request", "log", "dump", "webhook", "notice", "terminal", "terminalOutput", "terminalClosed",
        "tasks", "notes",
        "notification", "notificationsChanged", "scratchpad", "scratchpadRun", "scratchpadClosed", "calls",
        "callSending", "callSent", "trace", "execution", "canonical", "chat", "assist", "changesOutput", "voice",
    };
};

namespace wyvel::api {

// The engine's channel of live events, a type of its own so that holders need only declare it.
struct EventChannel : Broadcast<Event> {
    using Broadcast<Event>::Broadcast;
};

// The variant's name: the `type` member of its JSON and its name on the event stream.
std::string_view event_name(const Event& event);

// Compact JSON text, one line: `type` first, then the payload's members in declared order, an
// absent optional as null. Fails only when the JSON writer does.
Result<std::string> write_event(const Event& event);

// An event from JSON text: `type`, anywhere in the object, chooses the variant, and the payload's
// members are read from the same object (unknown members skipped). An unknown `type` is an error.
Result<Event> read_event(std::string_view text);

} // namespace wyvel::api
