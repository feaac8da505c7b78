#include "pair/sound/sound_level.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace wyvel::pair_helper {

namespace {

GstPadProbeReturn on_sound(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& level = *static_cast<std::shared_ptr<SoundLevel>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const std::size_t samples = map.size / 2;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, map.data + i * 2, 2);
        sum += static_cast<double>(sample) * sample;
    }
    gst_buffer_unmap(buffer, &map);
    if (samples == 0) return GST_PAD_PROBE_OK;
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples)) / 32768.0);
    float seen = level->loudest.load();
    while (rms > seen && !level->loudest.compare_exchange_weak(seen, rms)) {
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void measure_sound_level(GstPad* pad, std::shared_ptr<SoundLevel> level) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_sound, new std::shared_ptr<SoundLevel>(std::move(level)),
                      [](gpointer data) { delete static_cast<std::shared_ptr<SoundLevel>*>(data); });
}

double take_sound_level(SoundLevel& level) { return std::min(1.0, static_cast<double>(level.loudest.exchange(0))); }

} // namespace wyvel::pair_helper
