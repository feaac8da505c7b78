#include "core/api/event.hpp"

#include "core/codec/json_codec.hpp"

#include <exception>

namespace wyvel::api {

std::string_view event_name(const Event& event) { return codec::Options<Event>::names[event.index()]; }

Result<std::string> write_event(const Event& event) {
    try {
        return codec::write_json(event);
    } catch (const std::exception& e) {
        return fail(Error("couldn't write the event as JSON").caused_by(e.what()));
    }
}

Result<Event> read_event(std::string_view text) { return codec::read_json<Event>(text); }

} // namespace wyvel::api
