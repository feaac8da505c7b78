#pragma once
// The guest book of a hosted call: who knocks, who is in under which number, and the rules for a
// knock and an admission. No lock of its own: the pair lock guards it.

#include "core/links/invites.hpp"
#include "core/pair/links/signals.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::pair {

// Continues InviteError's numbering.
enum class JoinError { stale_invite = 5, too_many_waiting, call_full, not_waiting, not_in_call, call_ended };

std::string join_error_text(JoinError error);

struct Knock {
    std::uint32_t id = 0;
    std::string name;
};

struct Person {
    PeerId id = 0;
    std::string name;
};

struct Limits {
    std::size_t guests = 3;
    std::size_t knocks = 8;
};

struct PairSession {
    std::vector<Knock> knocks;
    std::vector<Person> people;
    links::InviteCode invite{};
    std::uint32_t next_knock = 1;
    std::optional<PeerId> control;
    PeerId control_of = 0;
    bool ended = false;
    // 256 once every number has been given: numbers are never given twice in one call, so a
    // later guest can't speak as an earlier one.
    std::uint16_t next_peer = 1;
    Limits limits;

    std::expected<std::uint32_t, JoinError> knock(std::string_view code, std::string_view name);
    std::expected<PeerId, JoinError> admit(std::uint32_t knock_id);

    const Person* person(PeerId id) const;
    bool has_person(PeerId id) const { return person(id) != nullptr; }
};

// Control and format characters dropped (so bidi overrides and zero-width characters can't
// disguise a name), white space trimmed, at most 40 characters; "Guest" when nothing is left.
std::string clean_guest_name(std::string_view name);

} // namespace wyvel::pair
