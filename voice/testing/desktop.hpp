#pragma once
// The desktop a voice test runs on: its own sound server (a null speaker, a null "mic sink" whose
// monitor is remapped as the microphone) and its own X display with a window manager.

#include "core/base/testing/temp_folder.hpp"
#include "tests/support/child.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::voice::testing {

class SoundServer {
public:
    SoundServer();
    // Empty when the server started; else why it didn't, for the skip message.
    const std::string& failure() const { return failure_; }
    // PULSE_SERVER for every client of this server.
    std::string address() const;
    // Plays a WAV file into a sink and waits for the end.
    bool play(const std::filesystem::path& wav, const std::string& sink) const;

private:
    wyvel::testing::TempFolder dir_;
    std::unique_ptr<e2e::Child> server_;
    std::string failure_;
};

class XServer {
public:
    XServer();
    const std::string& failure() const { return failure_; }
    std::string display() const { return display_; }

private:
    std::unique_ptr<e2e::Child> xvfb_;
    std::unique_ptr<e2e::Child> window_manager_;
    std::string display_;
    std::string failure_;
};

// A program found on PATH, started like any other child: the process runner takes paths only.
e2e::ChildOptions tool(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
                       std::filesystem::path cwd = {});

// Presses and releases each key (a keysym name, "F9") in turn as the display's own keyboard does,
// not through XTest's device as xdotool does, so watchers see the user typing; "+Control_L" only
// presses a key and "-Control_L" only releases it. False when the display has no such keyboard.
bool type_as_user(const std::string& display, const std::vector<std::string>& keys,
                  std::chrono::milliseconds gap = std::chrono::milliseconds(100));

// A WAV of espeak-ng saying `words`, at its own rate.
bool write_speech(const std::filesystem::path& wav, const std::string& words);
// A command's standard output, or nothing when it failed.
std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::optional<std::string>>& env = {});

} // namespace wyvel::voice::testing
