// The line vocabulary both builds share: directions, edges, bias wishes and drive modes.
#pragma once

enum class GpioDirection : int {
  Input = 0,      // requested as input, with or without edge events
  Output = 1,     // requested as output, driven per GpioOutput
  PwmOutput = 2,  // requested as output and driven by the DMA PWM generator
};

enum class GpioEdge : int {
  None = 0,
  Rising = 1,
  Falling = 2,
  Both = 3,
};

// Accepted by every configuration call; no request ever carries a bias flag, so a line
// keeps whatever bias the board gave it.
enum class GpioPullup : int {
  None = 0,
  PullUp = 1,
  PullDown = 2,
};

enum class GpioOutput : int {
  Both = 0,  // drives both levels
  OpenDrain = 1,
  OpenSource = 2,
};
