#pragma once
// Helper mode: linked to the daemon until standard input ends or the link does.

namespace wyvel::voice {

// Never returns: the process ends from one of its threads.
[[noreturn]] int run_helper_mode();

} // namespace wyvel::voice
