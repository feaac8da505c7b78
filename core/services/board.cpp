#include "core/services/board.hpp"

namespace wyvel::services {

Owned<Board> make_board() { return Owned<Board>::make(); }

} // namespace wyvel::services
