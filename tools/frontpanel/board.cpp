// Choosing the simulated board of the front panel.
#include "board.h"

namespace qn::panel {

std::unique_ptr<Board> MakeBoard(BoardKind kind) {
  return kind == BoardKind::kGpio ? MakeGpioBoard() : MakeExpanderBoard();
}

}  // namespace qn::panel
