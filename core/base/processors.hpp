#pragma once
// How many threads the machine's work may run on at once.

namespace wyvel {

// The processors this process may run on: fewer than the machine has under `taskset` or a
// container's cpuset, where a thread for each of the machine's processors would only take turns.
unsigned usable_processors();

} // namespace wyvel
