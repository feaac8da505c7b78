#include "app/meeting_prompts.hpp"

#include <fmt/format.h>

namespace wyvel::app {

namespace {

const nlohmann::json* object_member(const nlohmann::json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it != value.end() && it->is_object() ? &*it : nullptr;
}

// The client's reader gives whole numbers as signed; a negative one isn't a count.
std::optional<std::uint64_t> count_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

bool meeting_notes_on(const nlohmann::json& state) {
    const auto* meetings = object_member(state, "meetings");
    if (!meetings) return false;
    auto on = meetings->find("on");
    return on != meetings->end() && on->is_boolean() && on->get<bool>();
}

std::vector<MeetingNotice> MeetingPrompts::notices(const nlohmann::json& state) {
    std::vector<MeetingNotice> out;
    const auto* meetings = object_member(state, "meetings");
    if (!meetings) return out;
    if (const auto* call = object_member(*meetings, "call")) {
        auto asking = call->find("asking");
        if (asking != call->end() && asking->is_boolean() && asking->get<bool>()) {
            const auto since = count_member(*call, "sinceMs");
            std::lock_guard guard(lock_);
            if (since != last_asked_) {
                last_asked_ = since;
                out.push_back({MeetingNoticeKind::take_notes, text_member(*call, "question").value_or("Take notes on this call?"),
                               "Let everyone on the call know you're taking notes. Answer here, in Quenlo's card or from the tray.",
                               since});
            }
        }
    }
    if (const auto* ready = object_member(*meetings, "ready")) {
        if (auto id = text_member(*ready, "id")) {
            std::lock_guard guard(lock_);
            if (id != last_ready_) {
                last_ready_ = id;
                out.push_back({MeetingNoticeKind::notes_ready,
                               fmt::format("Notes ready: {}, {} min", text_member(*ready, "title").value_or("Call"),
                                           count_member(*ready, "minutes").value_or(1)),
                               "Check them before you share them.", std::nullopt});
            }
        }
    }
    return out;
}

} // namespace wyvel::app
