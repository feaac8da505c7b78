#pragma once
// The pair section of config.toml: how pair calls behave on this machine.

#include "core/codec/record_options.hpp"
#include "core/config/pair_devices.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

struct PairSettings {
    std::optional<std::string> name;
    bool start_muted = false;
    bool hide_local_address = false;
    bool relay_every_call = false;
    // Apps a guest in control can't type into: macOS bundle ids, Windows program names and the
    // Linux programs' file names.
    std::vector<std::string> protected_apps = {
        "com.apple.keychainaccess", "com.apple.systempreferences", "com.apple.Passwords",
        "com.1password.1password",  "com.bitwarden.desktop",       "1Password.exe",
        "Bitwarden.exe",            "KeePassXC.exe",               "1password",
        "keepassxc",                "bitwarden",
    };
    std::vector<std::string> hidden_apps;
    bool hide_wyvel = true;
    std::optional<Device> microphone;
    std::optional<Device> camera;
    CameraLayout camera_layout = CameraLayout::row;
    bool hide_own_camera = false;

    bool operator==(const PairSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairSettings, (),
                      (name, start_muted, hide_local_address, relay_every_call, protected_apps, hidden_apps,
                       hide_wyvel, microphone, camera, camera_layout, hide_own_camera))

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::PairSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .omit_default = true},
        {.member = "microphone", .omit_default = true},
        {.member = "camera", .omit_default = true},
    };
};

} // namespace wyvel::codec
