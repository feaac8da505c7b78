#include "core/base/text/version.hpp"
#include "core/platform/standard_streams.hpp"
#include "daemon/run_daemon.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <string_view>

// The two questions every program answers print and leave: a look at the version never starts
// a daemon on the default home.
int main(int argc, char** argv) {
    wyvel::platform::keep_standard_streams_open();
    // OpenSSL's clean-up at exit frees what a thread still ending (its thread-local state goes
    // last) may touch: the process's end frees it all anyway. Only the first call can say so.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (arg == "--version" || arg == "-V") {
            std::printf("wyveld %.*s\n", static_cast<int>(wyvel::version().size()), wyvel::version().data());
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::printf("Usage: wyveld\n\nQuenlo's background daemon. It takes no arguments: start it with `make run`\n"
                        "or the desktop app, and drive it with `wyvel`. WYVEL_HOME chooses its data folder.\n");
            return 0;
        }
    }
    return wyvel::daemon::daemon_main();
}
