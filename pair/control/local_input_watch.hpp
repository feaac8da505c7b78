#pragma once
// When the host last used their own keyboard or mouse, watched on the X server's raw input.
// Under a virtual display every event comes through XTest, so the guest's replayed events are
// told apart by bookkeeping: the injector notes each event before it sends it, and the watch
// takes the first matching echo off the ledger instead of counting it as the host's. XTest moves
// raise no raw event, so the pointer's place is followed too, and a place the injector put it is
// its echo.

#include <chrono>
#include <cstdint>

namespace wyvel::pair_helper {

enum class EchoKind : std::uint8_t { key, button, motion };

// Noted by the injector just before it sends the event: a key's or button's code, or for a
// pointer move `pointer_detail` of where it puts the pointer.
void expect_echo(EchoKind kind, unsigned detail);
unsigned pointer_detail(int x, int y);

// Starts the watch thread once per process; later calls do nothing.
void start_local_input_watch();

// Milliseconds since the process's start instant; 0 = never.
std::int64_t last_local_input_ms();
std::int64_t ms_since_start(std::chrono::steady_clock::time_point at);

// Counts as the host's own unless the ledger holds its echo; what the watch thread runs per event.
void note_raw_event(EchoKind kind, unsigned detail, bool synthetic, std::chrono::steady_clock::time_point at);

} // namespace wyvel::pair_helper
