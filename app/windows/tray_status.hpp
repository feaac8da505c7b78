#pragma once
// What the tray icon says: its status from the daemon's state, the tooltip and picture of each
// status, and the unread count as the icon's label.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::app {

enum class TrayStatus { serving, notes, pairing, pairing_sharing, sharing, stopped };

// The key as the bridge names it ("serving", "pairingSharing", ...); an unknown key is serving.
TrayStatus tray_status_from_key(std::string_view key);
std::string_view tray_status_key(TrayStatus status);

// A recording meeting, then a call (with or without a live share), then a live share.
TrayStatus tray_status_from_state(const nlohmann::json& state);

std::string_view tray_tooltip(TrayStatus status);
// The icon's name in the app's own icon folder.
std::string_view tray_icon_name(TrayStatus status);

// Nothing when hidden; the count below 100; "99+" from 100.
std::optional<std::string> unread_label(bool show, std::uint64_t count);

} // namespace wyvel::app
