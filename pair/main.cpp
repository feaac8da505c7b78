#include "pair/helper_main.hpp"

int main(int argc, char** argv) { return wyvel::pair_helper::pair_helper_main(argc, argv); }
