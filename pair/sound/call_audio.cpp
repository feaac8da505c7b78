#include "pair/sound/call_audio.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "pair/call.hpp"
#include "pair/device_list.hpp"
#include "pair/media_library.hpp"
#include "pair/sound/sound_level.hpp"

#include <gst/app/gstappsink.h>

namespace wyvel::pair_helper {

namespace {
constexpr std::string_view log_target = "wyvel_pair::call";
constexpr auto listing_period = std::chrono::seconds(3);
}

struct SoundCapture {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* volume = nullptr;
    std::shared_ptr<SoundLevel> level = std::make_shared<SoundLevel>();
    std::shared_ptr<ScreenFeed> feed;
    bool live = false;  // from a microphone, not the silence sent without a sound server
    std::string device;

    ~SoundCapture() {
        if (!pipeline) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

namespace {

GstFlowReturn on_captured(GstAppSink* sink, gpointer data) {
    auto& capture = *static_cast<SoundCapture*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    capture.feed->push(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The capture: microphone (or silence), the level measured before the mute, then every peer.
std::shared_ptr<SoundCapture> make_capture(std::shared_ptr<ScreenFeed> feed, bool live, bool muted) {
    auto capture = std::make_shared<SoundCapture>();
    capture->feed = std::move(feed);
    capture->live = live;
    capture->pipeline = gst_pipeline_new(nullptr);
    capture->source = gst_element_factory_make(live ? "pulsesrc" : "audiotestsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    capture->volume = gst_element_factory_make("volume", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!capture->pipeline || !capture->source || !convert || !resample || !filter || !capture->volume || !sink) return nullptr;
    gst_object_ref_sink(capture->pipeline);
    if (live) g_object_set(capture->source, "client-name", "Quenlo pair call", nullptr);
    else g_object_set(capture->source, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
    GstCaps* caps = gst_caps_from_string(raw_sound_caps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(capture->volume, "mute", muted ? TRUE : FALSE, nullptr);
    g_object_set(sink, "sync", FALSE, "max-buffers", 8u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_captured;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, capture.get(), nullptr);
    gst_bin_add_many(GST_BIN(capture->pipeline), capture->source, convert, resample, filter, capture->volume, sink, nullptr);
    if (!gst_element_link_many(capture->source, convert, resample, filter, capture->volume, sink, nullptr)) return nullptr;
    GstPad* measured = gst_element_get_static_pad(filter, "src");
    measure_sound_level(measured, capture->level);
    gst_object_unref(measured);
    if (gst_element_set_state(capture->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return nullptr;
    return capture;
}

bool restart_on(SoundCapture& capture, const std::string& device) {
    gst_element_set_state(capture.pipeline, GST_STATE_NULL);
    g_object_set(capture.source, "device", device.empty() ? nullptr : device.c_str(), nullptr);
    return gst_element_set_state(capture.pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Records from `device` ("" = the server's default); on failure the previous device stays.
bool use_device(SoundCapture& capture, const std::string& device) {
    if (restart_on(capture, device)) {
        capture.device = device;
        return true;
    }
    restart_on(capture, capture.device);
    return false;
}

} // namespace

void open_audio(Call& call) {
    auto& audio = call.audio;
    if (!start_media_library()) return;
    audio.capture = make_capture(audio.microphone, true, call.muted);
    audio.speakers = audio.capture != nullptr;
    if (!audio.capture) {
        log::warn(log_target, "no sound server answered");
        notify_user(call, "Rova couldn't open your microphone and speakers. Check the sound settings, then join again.");
        audio.capture = make_capture(audio.microphone, false, call.muted);
    }
}

void stop_audio(Call& call) { call.audio.capture.reset(); }

void ensure_audio_running(const Call& call) {
    const bool recording = call.audio.capture && call.audio.capture->live;
    log::debug(log_target, "audio device", {{"init", recording}, {"recording", recording}, {"playing", call.audio.speakers}});
}

void set_muted(Call& call, bool muted) {
    call.muted = muted;
    if (call.audio.capture) g_object_set(call.audio.capture->volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void switch_microphone(Call& call) {
    auto& audio = call.audio;
    const auto index = microphone_index(audio.device_list, audio.microphone_choice);
    if (audio.mic_applied == index) return;
    if (!audio.mic_applied && index == audio.device_list.default_index) return;
    if (audio.mic_failed == index) return;
    std::string device;
    for (const auto& entry : audio.device_list.entries)
        if (entry.index == index) device = entry.id;
    const bool ok = audio.capture && audio.capture->live && use_device(*audio.capture, device);
    const bool recording = ok && !call.peers.empty();
    log::info(log_target, "microphone", {{"index", static_cast<unsigned>(index)}, {"ok", ok}, {"init", recording}, {"recording", recording}});
    if (ok) {
        audio.mic_applied = index;
    } else {
        audio.mic_failed = index;
        notify_user(call, "Rova couldn't switch to that microphone. Choose it again, or another one.");
    }
}

void poll_levels(Call& call) {
    if (call.peers.empty() || !call.audio.capture) return;
    std::vector<std::pair<PeerId, double>> levels;
    for (auto& [peer, session] : call.peers) levels.emplace_back(peer, heard_level(*session.connection));
    levels_ready(call, std::move(levels), take_sound_level(*call.audio.capture->level));
}

void levels_ready(Call& call, std::vector<std::pair<PeerId, double>> levels, double own) {
    auto& audio = call.audio;
    if (!call.muted) {
        levels.emplace_back(call.you, own);
        own = 0;
    }
    if (auto changed = feed_levels(audio.talking_muted, {{call.you, own}}))
        call.reports.send(from_helper::TalkingMuted{!changed->empty()});
    if (auto changed = feed_levels(audio.speaking, levels))
        call.reports.send(from_helper::Speaking{std::vector<PeerId>(changed->begin(), changed->end())});
}

void list_devices(Call& call) {
    auto& audio = call.audio;
    audio.devices_listed_at = std::chrono::steady_clock::now();
    if (audio.listing_devices) return;
    audio.listing_devices = true;
    asio::post(blocking_pool(), [events = call.events] {
        std::optional<DevicesListing> listing;
        try {
            listing = read_devices();
        } catch (const std::exception& e) {
            log::warn(log_target, "listing the microphones and cameras failed", {{"error", e.what()}});
        }
        events(call_event::DevicesListed{std::move(listing)});
    });
}

void list_devices_when_due(Call& call) {
    if (std::chrono::steady_clock::now() - call.audio.devices_listed_at >= listing_period) list_devices(call);
}

void devices_listed(Call& call, std::optional<DevicesListing> listing) {
    auto& audio = call.audio;
    audio.listing_devices = false;
    if (!listing) return;
    auto report = devices_report(*listing);
    if (audio.reported != report) call.reports.send(from_helper::Devices{report});
    audio.reported = std::move(report);
    audio.device_list = std::move(listing->microphones);
    switch_microphone(call);
}

} // namespace wyvel::pair_helper
