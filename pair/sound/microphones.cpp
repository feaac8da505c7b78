#include "pair/sound/microphones.hpp"

#include "pair/media_library.hpp"

#include <algorithm>

namespace wyvel::pair_helper {

MicrophoneList list_microphones(const RecordingDevices& devices) {
    MicrophoneList out;
    for (std::size_t i = 0; i < devices.entries.size() && i <= 0xFFFF; ++i) {
        const auto& entry = devices.entries[i];
        const auto index = static_cast<std::uint16_t>(i);
        if (entry.id == "default") {
            out.default_index = index;
            const std::string_view name = entry.name;
            if (name.size() >= 10 && name.starts_with("default (") && name.ends_with(")"))
                out.default_name = std::string(name.substr(9, name.size() - 10));
            else
                out.default_name.reset();
            continue;
        }
        out.entries.push_back({index, entry.id.empty() ? entry.name : entry.id, entry.name});
    }
    if (!out.default_name && !out.entries.empty() && devices.system_default && !devices.system_default->id.empty()) {
        const auto& system = *devices.system_default;
        auto found = std::ranges::find_if(out.entries, [&](const Microphone& m) { return m.id == system.id; });
        if (found != out.entries.end()) {
            out.default_index = found->index;
            out.default_name = system.name.empty() ? found->name : system.name;
        }
    }
    return out;
}

Devices build_devices_report(const MicrophoneList& microphones, std::vector<Device> cameras) {
    Devices report;
    for (const auto& entry : microphones.entries) report.microphones.push_back({entry.id, entry.name});
    report.cameras = std::move(cameras);
    report.default_microphone = microphones.default_name;
    return report;
}

const Device* find_device(const std::vector<Device>& list, const std::optional<Device>& choice) {
    if (!choice || list.empty()) return nullptr;
    for (const auto& entry : list)
        if (entry.id == choice->id && entry.name == choice->name) return &entry;
    for (const auto& entry : list)
        if (entry.name == choice->name) return &entry;
    for (const auto& entry : list)
        if (entry.id == choice->id) return &entry;
    return nullptr;
}

std::uint16_t microphone_index(const MicrophoneList& list, const std::optional<Device>& choice) {
    std::vector<Device> devices;
    for (const auto& entry : list.entries) devices.push_back({entry.id, entry.name});
    if (const Device* found = find_device(devices, choice))
        return list.entries[static_cast<std::size_t>(found - devices.data())].index;
    return list.default_index;
}

std::optional<RecordingDevices> read_recording_devices() {
    if (!start_media_library()) return std::nullopt;
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("pulsedeviceprovider");
    if (!provider) return std::nullopt;
    if (!gst_device_provider_start(provider)) {
        gst_object_unref(provider);
        return std::nullopt;
    }
    RecordingDevices devices;
    std::vector<RecordingDevice> sources;
    GList* listed = gst_device_provider_get_devices(provider);
    for (GList* item = listed; item; item = item->next) {
        auto* device = static_cast<GstDevice*>(item->data);
        if (!gst_device_has_classes(device, "Audio/Source")) continue;
        GstStructure* properties = gst_device_get_properties(device);
        const char* kind = properties ? gst_structure_get_string(properties, "device.class") : nullptr;
        gboolean is_default = FALSE;
        if (properties) gst_structure_get_boolean(properties, "is-default", &is_default);
        // A monitor records what the speakers play, not a microphone.
        const bool monitor = kind && std::string_view(kind) == "monitor";
        if (properties) gst_structure_free(properties);
        if (monitor) continue;
        gchar* display = gst_device_get_display_name(device);
        gchar* internal = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
            g_object_get(device, "internal-name", &internal, nullptr);
        RecordingDevice entry{display ? display : "", internal ? internal : ""};
        g_free(display);
        g_free(internal);
        if (is_default) devices.system_default = entry;
        sources.push_back(std::move(entry));
    }
    g_list_free_full(listed, gst_object_unref);
    gst_device_provider_stop(provider);
    gst_object_unref(provider);
    // The server's default comes first as its own marker entry, as the call numbers devices.
    if (devices.system_default) devices.entries.push_back({"default (" + devices.system_default->name + ")", "default"});
    devices.entries.insert(devices.entries.end(), sources.begin(), sources.end());
    return devices;
}

} // namespace wyvel::pair_helper
