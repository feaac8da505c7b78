#pragma once
// Whether the system drive is encrypted, for the note on where transcripts are kept.

#include <optional>

namespace wyvel::meetings {

// True when the root file system sits on an encrypted mapping; none when that can't be told.
// Blocks (reads /proc and /sys).
std::optional<bool> system_drive_encryption();

} // namespace wyvel::meetings
