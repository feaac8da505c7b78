#pragma once
// The messages between this helper and its daemon, as this program names them: commands in
// (`ToHelper`), reports out (`FromHelper`) and the signals between peers inside both. They are
// described once, for the daemon too, in core/api/records/pair_messages.hpp.

#include "core/api/records/pair_messages.hpp"

#include <string>
#include <string_view>

namespace wyvel::pair_helper {

using api::pair::CameraLayout;
using api::pair::Device;
using api::pair::Devices;
using api::pair::FromHelper;
using api::pair::IceServer;
using api::pair::PairLinkState;
using api::pair::PeerId;
using api::pair::Privacy;
using api::pair::Role;
using api::pair::Signal;
using api::pair::Source;
using api::pair::ToHelper;
using api::pair::read_signal;
using api::pair::read_to_helper;
using api::pair::write_from_helper;
using api::pair::write_signal;
namespace signal = api::pair::signal;
namespace to_helper = api::pair::to_helper;
namespace from_helper = api::pair::from_helper;

// "Host" or "Guest", as log lines print a role.
std::string_view role_text(Role role);

// The `devices` subcommand's line.
std::string write_devices(const Devices& devices);

} // namespace wyvel::pair_helper
