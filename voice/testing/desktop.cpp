/*
 * Gives tests a private desktop: a PulseAudio server with a fake microphone, an Xvfb display with
 * a window manager, typed keys and spoken WAV files. The programs are started through tool, and
 * command_output runs the short ones and checks their exit status. Both server constructors poll
 * until a client gets an answer, and leave a reason in failure_ instead of throwing. The server
 * processes are held by members of their objects, and their addresses are passed to each client
 * through its environment.
 */
#include "voice/testing/desktop.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

namespace wyvel::voice::testing {

using namespace std::chrono_literals;

// Turns a bare program name into a full path by trying the PATH folders in order: with
// "/usr/local/bin:/usr/bin", pactl is looked for in the first and then the second. A name with a
// slash, or one found nowhere, is left as given.
e2e::ChildOptions tool(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env,
                       std::filesystem::path cwd) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!argv.empty() && argv[0].find('/') == std::string::npos && !dirs.empty()) {
        auto colon = dirs.find(':');
        auto candidate = std::filesystem::path(dirs.substr(0, colon)) / argv[0];
        if (access(candidate.c_str(), X_OK) == 0) {
            argv[0] = candidate.string();
            break;
        }
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return {std::move(argv), std::move(env), std::move(cwd)};
}

// Gives the output of a run that exited with 0, and nullopt for any other status, so callers can
// also use it as a plain success test.
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::optional<std::string>>& env) {
    auto run = e2e::run_child(tool(argv, env), 30s);
    if (run.status != 0) return std::nullopt;
    return run.out;
}

// Sends keys through the first slave keyboard that isn't XTEST's own, so the events carry that
// device's id. "a" is pressed and released, "+Shift_L" is only pressed and "-Shift_L" only
// released, which lets a caller hold a key across others. The first key that fails ends the typing
// with false.
bool type_as_user(const std::string& display_name, const std::vector<std::string>& keys, std::chrono::milliseconds gap) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return false;
    int count = 0;
    std::optional<int> keyboard;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count && !keyboard; ++i)
        if (devices[i].use == XISlaveKeyboard && !std::string_view(devices[i].name).contains("XTEST"))
            keyboard = devices[i].deviceid;
    if (devices) XIFreeDeviceInfo(devices);
    XDevice* device = keyboard ? XOpenDevice(display, static_cast<XID>(*keyboard)) : nullptr;
    bool ok = device != nullptr;
    for (std::size_t i = 0; ok && i < keys.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(gap);
        std::string_view key = keys[i];
        const bool press = !key.starts_with('-'), release = !key.starts_with('+');
        if (!press || !release) key.remove_prefix(1);
        const KeySym sym = XStringToKeysym(std::string(key).c_str());
        // An unknown name, or a key missing from the keyboard map, gives 0 and stops the loop. The
        // keycode carries no modifiers, so "A" types a small a unless Shift is already held.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        ok = code != 0 && (!press || XTestFakeDeviceKeyEvent(display, device, code, True, nullptr, 0, 0)) &&
             (!release || XTestFakeDeviceKeyEvent(display, device, code, False, nullptr, 0, 0));
        // Waits until the server has handled the events, so the pause before the next key is not
        // spent with them still in the client's buffer.
        XSync(display, False);
    }
    if (device) XCloseDevice(display, device);
    XCloseDisplay(display);
    return ok;
}

// Sets up two silent outputs. spk is the default one and stands for the speakers; whatever is
// played into micsink comes out of its monitor as the default source, mic, so a test speaks into
// the microphone by playing a file there.
SoundServer::SoundServer() {
    auto script = dir_ / "sound.pa";
    wyvel::testing::write_file(script,
                               "load-module module-native-protocol-unix socket=" + (dir_ / "native").string() +
                                   " auth-anonymous=1\n"
                                   "load-module module-null-sink sink_name=spk\n"
                                   "load-module module-null-sink sink_name=micsink\n"
                                   "load-module module-remap-source master=micsink.monitor source_name=mic\n"
                                   "set-default-sink spk\n"
                                   "set-default-source mic\n");
    // Runtime, state and home folders inside the temporary folder keep this server apart from one
    // the user may be running.
    std::map<std::string, std::optional<std::string>> env{{"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
                                                          {"PULSE_STATE_PATH", (dir_ / "state").string()},
                                                          {"HOME", dir_.path().string()}};
    server_ = std::make_unique<e2e::Child>(tool(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
         "--log-target=stderr", "-F", script.string()},
        env));
    // A loaded machine can take many seconds to start it.
    for (int i = 0; i < 400; ++i) {
        if (command_output({"pactl", "info"}, {{"PULSE_SERVER", address()}})) return;
        if (server_->wait(50ms)) break;
    }
    failure_ = "pulseaudio didn't start: " + server_->err();
}

std::string SoundServer::address() const {
    return "unix:" + (dir_ / "native").string();
}

bool SoundServer::play(const std::filesystem::path& wav, const std::string& sink) const {
    return command_output({"paplay", "--device=" + sink, wav.string()}, {{"PULSE_SERVER", address()}}).has_value();
}

// The display is ours only once its lock file names our Xvfb: tests started together can pick
// the same number, and the one that lost would otherwise use the winner's server.
namespace {

// The lock file holds the process id padded with spaces, which the stream skips. A missing or
// half-written file counts as not ours.
bool owns_display(int number, int pid) {
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    int holder = 0;
    return lock >> holder && holder == pid;
}

} // namespace

XServer::XServer() {
    // Starting from the process id spreads out tests that run together: process 1234 begins at 70
    // + 34, display 104. Numbers with a lock file are skipped, and up to 20 servers are tried.
    int number = 70 + static_cast<int>(getpid() % 200);
    bool up = false;
    for (int attempt = 0; attempt < 20 && !up; ++attempt, ++number) {
        while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
        display_ = ":" + std::to_string(number);
        xvfb_ = std::make_unique<e2e::Child>(tool({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}));
        for (int i = 0; i < 400 && !up; ++i) {
            // Owning the lock doesn't yet mean that clients are accepted, so one must also
            // connect; either program's success will do.
            up = owns_display(number, xvfb_->pid()) &&
                 (command_output({"xdpyinfo"}, {{"DISPLAY", display_}}).has_value() ||
                  command_output({"xdotool", "getmouselocation"}, {{"DISPLAY", display_}}).has_value());
            // An Xvfb that has exited, for instance after losing the number to another, is given
            // up at once and the next number is tried.
            if (!up && xvfb_->wait(50ms)) break;
        }
    }
    if (!up) {
        failure_ = "Xvfb didn't start: " + xvfb_->err();
        return;
    }
    window_manager_ = std::make_unique<e2e::Child>(tool({"openbox"}, {{"DISPLAY", display_}}));
    // Ready once it names itself on the root window; paste targets need its active-window record.
    // As with the display, a loaded machine can take many seconds.
    for (int i = 0; i < 400; ++i) {
        auto wm = command_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", display_}});
        // xprop can succeed even when the property isn't set, so the text is checked as well as
        // the exit status.
        if (wm && wm->find("window id") != std::string::npos) return;
        std::this_thread::sleep_for(50ms);
    }
    failure_ = "openbox didn't start: " + window_manager_->err();
}

bool write_speech(const std::filesystem::path& wav, const std::string& words) {
    return command_output({"espeak-ng", "-w", wav.string(), words}).has_value();
}

} // namespace wyvel::voice::testing
