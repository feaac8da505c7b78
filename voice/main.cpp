// wyvel_voice: the dictation and meeting-notes helper the desktop app starts, and its diagnostics.
#include "voice/diagnostics.hpp"
#include "voice/helper_mode.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty()) return wyvel::voice::run_diagnostic(args);
    return wyvel::voice::run_helper_mode();
}
