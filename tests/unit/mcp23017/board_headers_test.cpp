// The GPIO board's line classes and the expander server's declarations in one translation unit:
// a board with a GPIO button and an expander needs both.
#include <gtest/gtest.h>

#include <type_traits>

#include "expander/hidserver.h"
#include "gpio/gpio_pin.h"

namespace {

TEST(BoardHeaders, GpioLineAndExpanderInterruptPinAreDistinctClasses) {
  EXPECT_FALSE((std::is_same_v<GpioPin, qn::mcp23017::GpioPin>));
  EXPECT_TRUE((std::is_base_of_v<Thread, qn::mcp23017::GpioPin>));
}

}  // namespace
