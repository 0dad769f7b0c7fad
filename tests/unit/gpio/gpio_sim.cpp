// Test helpers: the simulator this process runs under, line waveforms, edge recording.
#include "gpio_sim.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace gpiotest {

// Connects the tests to the simulator and turns its text replies into values. Each thread opens
// its own client on first use, and SimFields(), Wave() and the tests' other queries go through it.
// EdgeRecorder works apart from that: its slot stores edges under a mutex on the caller's thread,
// while the test waits for them and reads copies.
qnhwsim::Client& Sim() {
  thread_local std::unique_ptr<qnhwsim::Client> client;
  if (!client) {
    const char* path = std::getenv("QN_HWSIM_SOCKET");
    if (path == nullptr || path[0] == '\0') {
      throw std::runtime_error("QN_HWSIM_SOCKET is not set: run under the simulator");
    }
    client = std::make_unique<qnhwsim::Client>(path);
  }
  return *client;
}

std::map<std::string, std::string> SimFields(const std::string& command) {
  return qnhwsim::Client::Fields(Sim().Ok(command));
}

std::string Board() {
  const char* board = std::getenv("QN_HWSIM_BOARD");
  return board != nullptr && board[0] != '\0' ? board : "pi3";
}

int GeneratorChannel() {
  return Board() == "pi4" ? 7 : 14;
}

LineWave Wave(unsigned gpio) {
  auto f = SimFields("dma-wave " + std::to_string(GeneratorChannel()) + " " + std::to_string(gpio));
  LineWave w;
  w.driven = f["driven"] == "1";
  w.cycle = std::stol(f["cycle"]);
  w.cycleUs = f["us"];
  w.fsel = std::stoi(f["fsel"]);
  // An undriven line keeps the defaults, 0 on-steps and start -1, and its reply is not searched
  // for those fields.
  if (w.driven) {
    w.on = std::stol(f["on"]);
    w.start = std::stol(f["start"]);
  }
  return w;
}

EdgeRecorder::EdgeRecorder(GpioBase& source, bool gateFirst) : state_(std::make_shared<State>()) {
  state_->gated = gateFirst;
  std::shared_ptr<State> state = state_;
  connection_ = source.onChange.connect([state](uint8_t gpio, GpioEdge edge, bool level) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->edges.push_back(Edge{gpio, edge, level, std::this_thread::get_id()});
    state->changed.notify_all();
    // Waiting releases the mutex, so the test can still count and read edges while the gate is
    // shut. The 30 s limit lets the worker go on if Open() is never called.
    state->changed.wait_for(lock, 30s, [&] { return !state->gated; });
  });
}

EdgeRecorder::~EdgeRecorder() {
  // Opened first, so that a worker held at the gate is not left there until its timeout.
  Open();
  connection_.disconnect();
}

bool EdgeRecorder::WaitForCount(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->edges.size() >= n; });
}

std::vector<Edge> EdgeRecorder::Edges() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->edges;
}

void EdgeRecorder::Open() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->gated = false;
  state_->changed.notify_all();
}

}  // namespace gpiotest
