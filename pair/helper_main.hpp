#pragma once
// `wyvel_pair`: the media helper of a pair call, or one of its one-line subcommands.

namespace wyvel::pair_helper {

int pair_helper_main(int argc, char** argv);

} // namespace wyvel::pair_helper
