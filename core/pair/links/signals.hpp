#pragma once
// The call's messages as this module names them; they are described once, for the pair helper
// too, in core/api/records/pair_messages.hpp.

#include "core/api/records/pair_messages.hpp"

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

} // namespace wyvel::pair
