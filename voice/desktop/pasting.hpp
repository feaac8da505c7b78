#pragma once
// Putting dictated text where the user types: the X clipboard, the paste keys, and the checks that
// say when pasting isn't safe or isn't aimed at the right window any more.

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::voice {

struct ForegroundApp {
    std::uint32_t process = 0;
    std::optional<std::string> name;
};

enum class DeliveryKind { pasted, focus_moved, copied, failed };

struct DeliveryResult {
    DeliveryKind kind = DeliveryKind::pasted;
    std::string reason; // copied: why; failed: the sentence users read
};

struct Delivery {
    DeliveryResult result;
    std::optional<ForegroundApp> now_in_front;
};

// The clipboard's change number after writing (0: nothing written). `secret` marks it for
// password managers and clipboard histories to leave alone.
std::uint64_t put_on_clipboard(const std::string& text, bool secret);
void copy_text(const std::string& text);
// False when the text couldn't go on the clipboard, and then no keys were sent.
bool paste_text(const std::string& text);
Delivery deliver_dictation(const std::string& text, const std::optional<ForegroundApp>& stopped_in);
void paste_into(std::optional<std::uint32_t> target, const std::string& text);
std::optional<ForegroundApp> foreground_app();
std::string app_display_name(const std::string& image_path);

} // namespace wyvel::voice
