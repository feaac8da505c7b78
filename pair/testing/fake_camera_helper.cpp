// The helper program with the synthetic camera in place of V4L2, for calls on machines without one.

#include "pair/helper_main.hpp"
#include "pair/testing/fake_camera.hpp"

int main(int argc, char** argv) {
    wyvel::pair_helper::install_camera_library(wyvel::pair_helper::testing::fake_camera_library());
    return wyvel::pair_helper::pair_helper_main(argc, argv);
}
