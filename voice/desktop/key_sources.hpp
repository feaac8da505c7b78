#pragma once
// Which key events the shortcut counts: the user's own. Keys another program sends come from
// the X server's XTest devices (the helper's own pasting among them) or through XSendEvent, and
// never change the chord.

#include <optional>
#include <set>

namespace wyvel::voice {

// One key event as the watcher reads it: an XInput2 raw event names the device it came from; a
// core event (the grabbed key's, which the grab keeps from the raw events) names none.
struct SeenKey {
    bool raw = true;
    unsigned code = 0;
    bool down = false;
    int source = 0;          // raw: the device
    bool send_event = false; // core: sent by a program with XSendEvent
};

struct UserKey {
    unsigned code = 0;
    bool down = false;
    bool operator==(const UserKey&) const = default;
};

class KeySources {
public:
    explicit KeySources(std::set<int> synthetic = {}) : synthetic_(std::move(synthetic)) {}
    // The XTest devices, after the server's devices changed.
    void set_synthetic(std::set<int> synthetic) { synthetic_ = std::move(synthetic); }

    // The key the chord steps on, or none. The grabbed key counts through its core events only;
    // its raw press, which the server sends first, says whose they are.
    std::optional<UserKey> user_key(const SeenKey& seen, unsigned grabbed_code);

private:
    std::set<int> synthetic_;
    bool grabbed_sent_ = false;
};

} // namespace wyvel::voice
