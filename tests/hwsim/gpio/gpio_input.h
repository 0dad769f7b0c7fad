// Driving simulated GPIO input lines from other models (the expander's INT output).
#pragma once

namespace qnhwsim {

// Sets the physical level of line `offset` of gpiochip0 as an external
// signal would, producing edge events for any request on that line.
// Any thread.
void DriveGpioInput(unsigned offset, bool level);

}  // namespace qnhwsim
