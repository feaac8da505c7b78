#pragma once
// The call's messages as this module names them; they are described once, for the pair helper
// too, in core/api/records/pair_messages.hpp.

#include "core/api/records/pair_messages.hpp"

#include <type_traits>
#include <variant>

namespace wyvel::pair {

using api::pair::AskFor;
using api::pair::IceServer;
using api::pair::PeerId;
using api::pair::SharedTerm;
using api::pair::Signal;
using api::pair::ToHelper;
using api::pair::FromHelper;
using api::pair::read_signal;
using api::pair::write_signal;
namespace signal = api::pair::signal;
namespace to_helper = api::pair::to_helper;
namespace from_helper = api::pair::from_helper;

template <class T>
bool is(const Signal& signal) {
    return std::holds_alternative<T>(signal);
}

// Calls f with the message when it negotiates media between two people's helpers.
template <class F>
void with_media_negotiation(const Signal& message, F&& f) {
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, signal::Commit> || std::is_same_v<M, signal::Recall> ||
                          std::is_same_v<M, signal::Offer> || std::is_same_v<M, signal::Answer> ||
                          std::is_same_v<M, signal::Ice>)
                f(m);
        },
        message);
}

} // namespace wyvel::pair
