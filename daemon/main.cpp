#include "daemon/run_daemon.hpp"

int main() { return wyvel::daemon::daemon_main(); }
