#include "voice/desktop/key_sources.hpp"

namespace wyvel::voice {

std::optional<UserKey> KeySources::user_key(const SeenKey& seen, unsigned grabbed_code) {
    const bool grabbed = grabbed_code != 0 && seen.code == grabbed_code;
    if (seen.raw) {
        if (grabbed) {
            if (seen.down) grabbed_sent_ = synthetic_.contains(seen.source);
            return std::nullopt;
        }
        if (synthetic_.contains(seen.source)) return std::nullopt;
        return UserKey{seen.code, seen.down};
    }
    if (!grabbed || seen.send_event || grabbed_sent_) return std::nullopt;
    return UserKey{seen.code, seen.down};
}

} // namespace wyvel::voice
