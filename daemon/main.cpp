#include "core/base/free_memory.hpp"
#include "daemon/run_daemon.hpp"

int main() {
    wyvel::set_up_allocator();
    return wyvel::daemon::daemon_main();
}
