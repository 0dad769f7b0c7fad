// The consumer label under which the kernel lists the daemon's GPIO lines.
#include "gpio/gpio_consumer.h"

#include <fstream>

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::string();
  }
  return line;
}

std::string GpioConsumerLabel() {
  return ReadFirstLine("/proc/self/comm");
}
