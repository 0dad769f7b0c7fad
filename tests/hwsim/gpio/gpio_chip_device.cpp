// The simulated GPIO chip (model follows; inputs are not driven yet).
#include "gpio/gpio_input.h"

namespace qnhwsim {

void DriveGpioInput(unsigned /*offset*/, bool /*level*/) {}

}  // namespace qnhwsim
