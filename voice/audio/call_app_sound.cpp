#include "voice/audio/call_app_sound.hpp"

#include "core/base/log.hpp"
#include "voice/audio/pulse_link.hpp"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstring>
#include <set>

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessRow {
    std::uint32_t pid = 0, parent = 0;
    std::string name;
};

std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

std::vector<ProcessRow> process_table() {
    std::vector<ProcessRow> rows;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, ::isdigit)) continue;
        ProcessRow row;
        row.pid = static_cast<std::uint32_t>(std::stoul(name));
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        unsigned long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %lu", &state, &parent) != 2) continue;
        row.parent = static_cast<std::uint32_t>(parent);
        std::error_code link_error;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
        row.name = lower_ascii(link_error ? line.substr(line.find('(') + 1, close - line.find('(') - 1)
                                          : exe.filename().string());
        rows.push_back(std::move(row));
    }
    return rows;
}

bool named(const ProcessRow& row, const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [&](const std::string& n) { return lower_ascii(n) == row.name; });
}

std::set<std::uint32_t> process_tree(std::uint32_t root) {
    auto rows = process_table();
    std::set<std::uint32_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& row : rows)
            if (tree.contains(row.parent) && tree.insert(row.pid).second) grew = true;
    }
    return tree;
}

struct SinkInput {
    std::uint32_t index = 0, sink = 0, pid = 0;
    bool corked = false;
};

struct Connection : PulseLink {
    using PulseLink::PulseLink;

    std::vector<SinkInput> sink_inputs() {
        std::vector<SinkInput> out;
        struct Query {
            std::vector<SinkInput>* out;
        } query{&out};
        pa_operation* op = pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto* q = static_cast<Query*>(data);
                if (eol != 0 || !info) return;
                const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                q->out->push_back({info->index, info->sink, pid ? static_cast<std::uint32_t>(std::strtoul(pid, nullptr, 10)) : 0,
                                   info->corked != 0});
            },
            &query);
        wait(op);
        return out;
    }

    std::optional<std::string> monitor_of(std::uint32_t sink) {
        std::optional<std::string> name;
        struct Query {
            std::optional<std::string>* name;
        } query{&name};
        pa_operation* op = pa_context_get_sink_info_by_index(
            context, sink,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* q = static_cast<Query*>(data);
                if (eol != 0 || !info) return;
                if (info->monitor_source_name) *q->name = info->monitor_source_name;
            },
            &query);
        wait(op);
        return name;
    }
};

constexpr float playing_peak = 0.001f;
// Long enough for the server to report a few peaks even when its output buffers two seconds.
constexpr auto peak_window = std::chrono::milliseconds(2000);

// Whether one stream's sound rises above `peak` within the window: the server reports the
// stream's peaks on a monitor of it.
bool stream_peak_above(PulseLink& link, std::uint32_t input, const std::string& monitor, float peak) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 50, 1};
    pa_stream* stream = pa_stream_new(link.context, "call app peaks", &format, nullptr);
    if (!stream) return false;
    struct Seen {
        float peak;
        bool above = false;
    } seen{peak};
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void* data) {
            auto* seen = static_cast<Seen*>(data);
            const void* bytes = nullptr;
            std::size_t size = 0;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &size) == 0 && size > 0) {
                if (bytes) {
                    for (std::size_t at = 0; at + sizeof(float) <= size; at += sizeof(float)) {
                        float value = 0;
                        std::memcpy(&value, static_cast<const char*>(bytes) + at, sizeof value);
                        if (value > seen->peak) seen->above = true;
                    }
                }
                pa_stream_drop(s);
            }
        },
        &seen);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = sizeof(float);
    bool connected = pa_stream_set_monitor_stream(stream, input) == 0 &&
                     pa_stream_connect_record(stream, monitor.c_str(), &attr,
                                              static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                                             PA_STREAM_DONT_MOVE)) == 0;
    if (connected) {
        auto deadline = Clock::now() + peak_window;
        link.run_until([&] {
            return seen.above || Clock::now() >= deadline || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        });
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    return seen.above;
}

struct StartReport {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> outcome; // empty: started
};

void capture_call_app(std::uint32_t process, std::shared_ptr<CaptureChannel> channel,
                      std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<StartReport> report) {
    pthread_setname_np(pthread_self(), "call audio");
    auto tell = [&](std::string outcome) {
        std::lock_guard lock(report->mutex);
        report->outcome = std::move(outcome);
        report->changed.notify_all();
    };
    auto close_channel = [&] {
        std::lock_guard lock(channel->mutex);
        channel->closed = true;
    };
    Connection link("wyvel-voice call audio");
    if (!link.ready) {
        tell("process loopback isn't available (the sound server doesn't answer)");
        return close_channel();
    }
    auto tree = process_tree(process);
    auto inputs = link.sink_inputs();
    auto input = std::ranges::find_if(inputs, [&](const SinkInput& i) { return tree.contains(i.pid); });
    // One stream of the app is followed: its calls play through one stream at a time.
    if (input == inputs.end()) {
        tell("process loopback isn't available (the call app plays nothing)");
        return close_channel();
    }
    auto monitor = link.monitor_of(input->sink);
    if (!monitor) {
        tell("process loopback gave no audio client");
        return close_channel();
    }
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_stream* stream = pa_stream_new(link.context, "call audio", &format, nullptr);
    if (!stream || pa_stream_set_monitor_stream(stream, input->index) < 0) {
        tell(fmt::format("process loopback couldn't start ({})", pa_strerror(pa_context_errno(link.context))));
        if (stream) pa_stream_unref(stream);
        return close_channel();
    }
    pa_stream_set_read_callback(
        stream,
        [](pa_stream* s, std::size_t, void* data) {
            auto* ch = static_cast<CaptureChannel*>(data);
            const void* bytes = nullptr;
            std::size_t size = 0;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &size) == 0 && size > 0) {
                std::vector<float> block(size / sizeof(float), 0.0f);
                if (bytes) std::memcpy(block.data(), bytes, block.size() * sizeof(float));
                pa_stream_drop(s);
                std::lock_guard lock(ch->mutex);
                if (ch->held_samples + block.size() <= 16000 * 600) {
                    ch->held_samples += block.size();
                    ch->blocks.push_back(std::move(block));
                }
            }
        },
        channel.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 320 * sizeof(float);
    if (pa_stream_connect_record(stream, monitor->c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
        !link.run_until([&] {
            auto st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }) || pa_stream_get_state(stream) != PA_STREAM_READY) {
        tell(fmt::format("process loopback couldn't start ({})", pa_strerror(pa_context_errno(link.context))));
        pa_stream_unref(stream);
        return close_channel();
    }
    tell("");
    log::debug("wyvel_voice::capture", "recording the call app", {{"stream", input->index}, {"monitor", *monitor}});
    while (!stop->load()) {
        if (kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH) {
            log::info("wyvel_voice::capture", "the call app's process ended", {{"pid", process}});
            break;
        }
        if (pa_mainloop_prepare(link.loop, 100 * 1000) < 0 || pa_mainloop_poll(link.loop) < 0 ||
            pa_mainloop_dispatch(link.loop) < 0)
            break;
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) break;
    }
    log::debug("wyvel_voice::capture", "the call app's recording ended", {{"state", static_cast<int>(pa_stream_get_state(stream))}});
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    close_channel();
}

} // namespace

std::optional<std::uint32_t> find_call_process(const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    auto rows = process_table();
    // The process that plays sound comes first, so its tree wins over a silent one.
    Connection link;
    if (link.ready) {
        for (const auto& input : link.sink_inputs()) {
            auto playing = std::ranges::find_if(rows, [&](const ProcessRow& r) { return r.pid == input.pid && named(r, names); });
            if (playing != rows.end()) {
                std::rotate(rows.begin(), playing, playing + 1);
                break;
            }
        }
    }
    auto first = std::ranges::find_if(rows, [&](const ProcessRow& r) { return named(r, names); });
    if (first == rows.end()) return std::nullopt;
    auto current = *first;
    for (std::size_t steps = 0; steps < rows.size() && current.parent != current.pid; ++steps) {
        auto parent = std::ranges::find_if(rows, [&](const ProcessRow& r) { return r.pid == current.parent; });
        if (parent == rows.end() || !named(*parent, names)) break;
        current = *parent;
    }
    return current.pid;
}

std::expected<std::unique_ptr<AudioCapture>, std::string> open_call_app_sound(std::uint32_t process) {
    auto capture = std::make_unique<AudioCapture>();
    capture->kind = CaptureKind::system_audio;
    capture->call_app = true;
    auto report = std::make_shared<StartReport>();
    try {
        capture->thread = std::thread(capture_call_app, process, capture->channel, capture->stop, report);
    } catch (const std::system_error& e) {
        return std::unexpected(
            fmt::format("Quenlo can't hear the system's sound ({}), so notes have your side only.", e.what()));
    }
    std::unique_lock lock(report->mutex);
    if (!report->changed.wait_for(lock, std::chrono::seconds(15), [&] { return report->outcome.has_value(); }))
        return std::unexpected(std::string(
            "Quenlo can't hear the system's sound (it stopped before it started), so notes have your side only."));
    if (!report->outcome->empty()) return std::unexpected(*report->outcome);
    return capture;
}

bool call_app_playing(const std::vector<std::string>& names) {
    Connection link("wyvel-voice call app peaks");
    if (!link.ready) return false;
    auto rows = process_table();
    for (const auto& input : link.sink_inputs()) {
        if (input.corked) continue;
        auto row = std::ranges::find_if(rows, [&](const ProcessRow& r) { return r.pid == input.pid; });
        if (row == rows.end() || !named(*row, names)) continue;
        // A stream that plays silence (a muted far side) is no sound: only its peaks tell.
        if (auto monitor = link.monitor_of(input.sink); monitor && stream_peak_above(link, input.index, *monitor, playing_peak))
            return true;
    }
    return false;
}

} // namespace wyvel::voice
