// What the kernel's pinctrl driver writes to the GPIO block when lines are requested and set.
#pragma once

namespace qnhwsim {

// Sets the line's function-select field in the board's GPIO block to output or input, as the
// BCM2835 pinctrl driver does for a direction request. Lines past the block's 54 are ignored.
// Any thread.
void WriteFunctionSelect(unsigned offset, bool output);

// Stores the line's bit in GPSET0 or GPCLR0 of the board's GPIO block, as the driver does when it
// sets an output's value (bank 0 only). Any thread.
void WriteOutputLevel(unsigned offset, bool high);

}  // namespace qnhwsim
