// What every daemon these tests start inherits. System-chosen proxy and DNS ports let many run at
// once without taking the machine's real ports (a test that wants fixed ports sets them itself), and
// downloads stay on this machine: a daemon starts the services that are on by default, and tests
// never reach a publisher.
#include <cstdlib>

namespace wyvel::e2e {
namespace {

const bool environment_set = [] {
    for (const char* name : {"WYVEL_HTTP_PORT", "WYVEL_HTTPS_PORT", "WYVEL_DNS_PORT"}) ::setenv(name, "0", 0);
    ::setenv("WYVEL_OFFLINE", "1", 1);
    return true;
}();

} // namespace
} // namespace wyvel::e2e
