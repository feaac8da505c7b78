#pragma once

namespace wyvel::platform {

// A standard stream closed by whoever started the program would be taken by the first file,
// socket or event descriptor it opens, and what it prints or logs would land there: each closed
// one is opened on /dev/null instead. Call first thing in main.
void keep_standard_streams_open();

} // namespace wyvel::platform
