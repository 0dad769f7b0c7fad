// Test helpers: the simulator this process runs under, line waveforms, edge recording.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "gpio/gpio_base.h"
#include "hwsim_client.h"

namespace gpiotest {

using namespace std::chrono_literals;

// The control client of this process's simulator (QN_HWSIM_SOCKET), one per thread.
qnhwsim::Client& Sim();
// Runs a command that must succeed and returns its key=value fields.
std::map<std::string, std::string> SimFields(const std::string& command);
// The board profile this process runs on ("pi3" unless QN_HWSIM_BOARD says otherwise).
std::string Board();
// The DMA channel the generator is expected to take on this board.
int GeneratorChannel();

// One cycle of a GPIO as the DMA model measures it on the generator's channel.
struct LineWave {
  bool driven = false;
  long on = 0;     // on-steps per cycle
  long cycle = 0;  // steps per cycle
  std::string cycleUs;
  long start = -1;  // first rising step
  int fsel = -1;    // function select field of the GPIO
};
LineWave Wave(unsigned gpio);

// Polls `done` until it holds or `timeout` passes; true when it held.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Edge {
  unsigned gpio;
  GpioEdge edge;
  bool level;
  std::thread::id thread;
  bool operator==(const Edge& o) const {
    return gpio == o.gpio && edge == o.edge && level == o.level;
  }
};

// Records every onChange of a line object. The slot runs on the object's worker; the
// test thread reads. An optional gate holds the worker inside the slot of the first edge
// until Open(), so that later edges queue up in the kernel meanwhile. The recorded state is
// shared with the slot, so a slot still running after the disconnect touches live data.
class EdgeRecorder {
 public:
  explicit EdgeRecorder(GpioBase& source, bool gateFirst = false);
  ~EdgeRecorder();
  EdgeRecorder(const EdgeRecorder&) = delete;
  EdgeRecorder& operator=(const EdgeRecorder&) = delete;

  bool WaitForCount(size_t n, std::chrono::milliseconds timeout = 20s);
  std::vector<Edge> Edges();
  void Open();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Edge> edges;  // guarded by mutex
    bool gated = false;       // guarded by mutex
  };

  std::shared_ptr<State> state_;
  boost::signals2::connection connection_;
};

}  // namespace gpiotest
