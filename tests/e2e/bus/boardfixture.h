// Fixture for the bus tests: qn-hid-server started on the simulated GPIO board by default.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "gpioboard.h"
#include "hidserverfixture.h"

namespace qn::e2e {

class BoardFixture : public HidServerFixture {
 public:
  // Standard error of a start on the board and an orderly stop, in order.
  static std::vector<std::string> NormalRun() {
    std::vector<std::string> lines = GpioBoardStartLines();
    const std::vector<std::string> stop = GpioBoardStopLines();
    lines.insert(lines.end(), stop.begin(), stop.end());
    return lines;
  }

 protected:
  // The simulated board with a control socket of its own for each program started.
  ProgramOptions BoardOptions(const std::string& extraInit = "") {
    const std::string socket =
        "/tmp/qn-e2e-bus-" + std::to_string(getpid()) + "-" + std::to_string(sockets_++) + ".sock";
    return GpioBoardOptions(socket, extraInit);
  }

  // The fixture's starts, on the simulated board unless the options say otherwise.
  ChildProcess& StartServer() { return HidServerFixture::StartServer(BoardOptions()); }
  ChildProcess& StartServer(const ProgramOptions& options) {
    return HidServerFixture::StartServer(options);
  }
  ChildProcess& StartServing() { return HidServerFixture::StartServing(BoardOptions()); }
  ChildProcess& StartServing(const ProgramOptions& options) {
    return HidServerFixture::StartServing(options);
  }

 private:
  int sockets_ = 0;
};

}  // namespace qn::e2e
