#include "core/pair/guests/guest_book.hpp"

#include "core/base/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace wyvel::pair {

std::string join_error_text(JoinError error) {
    switch (error) {
    case JoinError::stale_invite: return "This invite no longer works. Ask the host for a new one.";
    case JoinError::too_many_waiting: return "Too many people are waiting to join. Try again in a minute.";
    case JoinError::call_full: return "This call is full. Ask the host to let you in when someone leaves.";
    case JoinError::not_waiting: return "That person isn't waiting to join any more.";
    case JoinError::not_in_call: return "That person isn't in the call.";
    case JoinError::call_ended: return "The call has ended.";
    }
    return {};
}

std::string clean_guest_name(std::string_view name) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t code = next_scalar(name, pos);
        if (code <= 31 || (code >= 127 && code <= 159)) continue;
        if (u_charType(static_cast<UChar32>(code)) == U_FORMAT_CHAR) continue;
        append_utf8(kept, code);
    }
    std::string trimmed = first_scalars(trim_unicode_space(kept), 40);
    std::string cleaned(trim_unicode_space(trimmed));
    return cleaned.empty() ? std::string("Guest") : cleaned;
}

std::expected<std::uint32_t, JoinError> PairSession::knock(std::string_view code, std::string_view name) {
    if (ended) return std::unexpected(JoinError::call_ended);
    if (!links::invite_code_matches(invite, code)) return std::unexpected(JoinError::stale_invite);
    if (people.size() >= limits.guests) return std::unexpected(JoinError::call_full);
    if (knocks.size() >= limits.knocks) return std::unexpected(JoinError::too_many_waiting);
    const std::uint32_t id = next_knock++;
    knocks.push_back(Knock{id, clean_guest_name(name)});
    return id;
}

std::expected<PeerId, JoinError> PairSession::admit(std::uint32_t knock_id) {
    if (ended) return std::unexpected(JoinError::call_ended);
    auto found = std::ranges::find(knocks, knock_id, &Knock::id);
    if (found == knocks.end()) return std::unexpected(JoinError::not_waiting);
    if (people.size() >= limits.guests || next_peer > 255) return std::unexpected(JoinError::call_full);
    const auto id = static_cast<PeerId>(next_peer++);
    people.push_back(Person{id, std::move(found->name)});
    knocks.erase(found);
    return id;
}

const Person* PairSession::person(PeerId id) const {
    auto found = std::ranges::find(people, id, &Person::id);
    return found == people.end() ? nullptr : &*found;
}

} // namespace wyvel::pair
