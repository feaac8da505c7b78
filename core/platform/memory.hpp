#pragma once
// How much memory the machine has, for judging which local models fit it.

#include <cstdint>
#include <optional>

namespace wyvel::platform {

// Total physical memory in bytes; none when the system doesn't say.
std::optional<std::uint64_t> physical_memory_bytes();

// Bytes as gibibytes; 8.0 when the size is unknown.
float memory_gib(std::optional<std::uint64_t> bytes);

// The machine's memory in gibibytes, read once per process.
float machine_memory_gib();

} // namespace wyvel::platform
