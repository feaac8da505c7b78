#pragma once
// For code that only passes the engine on: naming it costs no rebuild when its record changes.

namespace wyvel::engine {
struct Engine;
}
