// Every daemon these tests start binds its proxy and DNS ports; system-chosen ones let many run at once
// without taking the machine's real ports. A test that wants fixed ports sets them itself.
#include <cstdlib>

namespace wyvel::e2e {
namespace {

const bool free_ports_set = [] {
    for (const char* name : {"WYVEL_HTTP_PORT", "WYVEL_HTTPS_PORT", "WYVEL_DNS_PORT"}) ::setenv(name, "0", 0);
    return true;
}();

} // namespace
} // namespace wyvel::e2e
