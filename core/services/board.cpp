/*
 * Allocates a default-constructed Board whose lifetime its shared owners decide.
 */
#include "core/services/board.hpp"

namespace wyvel::services {

std::shared_ptr<Board> make_board() { return std::make_shared<Board>(); }

} // namespace wyvel::services
