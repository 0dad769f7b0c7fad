// Child program for the generator's process-level behaviour: fatal widths, slot exhaustion,
// the start and exit of the generator. Run under the simulator; argv[1] names the scenario.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "gpio/gpio_pwm_generator.h"
#include "gpio/rgb_led.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCENARIO\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  DmaPwmGenerator& gen = DmaPwmGenerator::Instance();
  std::fflush(stdout);

  if (scenario == "exit") {
    gen.RegisterPin(4, 0);
    gen.SetWidth(4, 1024);
    return 0;
  }
  if (scenario == "led-exit") {
    static RgbLed* led = new RgbLed(4, 5, 6);  // left alive: the generator stops it at exit
    led->SetColor(255, 128, 14);
    return 0;
  }
  if (scenario == "width-2048") {
    gen.RegisterPin(4, 0);
    return gen.SetWidth(4, 2048) ? 0 : 3;
  }
  if (scenario == "width-2049") {
    gen.RegisterPin(4, 0);
    gen.SetWidth(4, 2049);
    return 0;
  }
  if (scenario == "width-2147483648") {
    gen.RegisterPin(4, 0);
    gen.SetWidth(4, 2147483648u);
    return 0;
  }
  if (scenario == "register-width-2049") {
    gen.RegisterPin(4, 2049);
    return 0;
  }
  if (scenario == "thirteen-pins") {
    for (int g = 2; g < 15; ++g) {
      gen.RegisterPin(static_cast<uint8_t>(g), 0);
      std::printf("registered %d\n", g);
      std::fflush(stdout);
    }
    return 0;
  }
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
