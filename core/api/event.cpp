#include "core/api/event.hpp"

#include "core/codec/json_codec.hpp"

#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include <array>
#include <exception>

namespace wyvel::api {
namespace {

constexpr std::size_t variant_count = std::variant_size_v<Event>;

// In the variant's order.
constexpr std::array<std::string_view, variant_count> names{
    "state", "notice", "terminalOutput", "terminalClosed", "tasks", "notes", "notificationsChanged",
    "scratchpadClosed", "calls", "callSending", "callSent", "canonical", "chat", "assist", "changesOutput", "voice",
    "notification", "log",
};

// The tag alone; the payload is read from the same text in a second pass.
struct EventType {
    std::string type;
};
BOOST_DESCRIBE_STRUCT(EventType, (), (type))

} // namespace
} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::EventType> {
    static constexpr FieldOption fields[] = {{.member = "type", .required = true}};
};

namespace wyvel::api {
namespace {

std::string unknown_type(std::string_view type) {
    std::string out = fmt::format("type: unknown variant `{}`, expected one of ", type);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// The array form the codec also accepts would let `["notice"]` pass as a notice.
bool is_object_text(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

} // namespace

std::string_view event_name(const Event& event) { return names[event.index()]; }

Result<std::string> write_event(const Event& event) {
    try {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["type"] = event_name(event);
        std::visit(
            [&out](const auto& payload) {
                auto members = codec::encode_json(payload);
                for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = std::move(it.value());
            },
            event);
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return fail(Error("couldn't write the event as JSON").caused_by(e.what()));
    }
}

Result<Event> read_event(std::string_view text) {
    if (!is_object_text(text)) return fail("invalid type: expected an event object");
    auto tag = codec::read_json<EventType>(text);
    if (!tag) return fail(std::move(tag.error()));
    std::size_t index = 0;
    while (index < names.size() && names[index] != tag->type) ++index;
    if (index == names.size()) return fail(unknown_type(tag->type));
    return boost::mp11::mp_with_index<variant_count>(index, [text](auto i) -> Result<Event> {
        using Payload = std::variant_alternative_t<decltype(i)::value, Event>;
        auto payload = codec::read_json<Payload>(text);
        if (!payload) return fail(std::move(payload.error()));
        return Event(std::in_place_index<decltype(i)::value>, std::move(*payload));
    });
}

} // namespace wyvel::api
