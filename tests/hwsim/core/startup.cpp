// Shim start-up and exit: the wiring profile and the QN_HWSIM_INIT commands, the control
// server, the exit report.
//
// This file is linked last into the shim, so its initialiser runs after every
// model's static registration.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "control_server.h"
#include "device.h"
#include "next_symbol.h"
#include "process_exit.h"
#include "real_libc.h"
#include "shim_state.h"

namespace qnhwsim {
namespace {

ControlServer* g_server = nullptr;  // never destroyed: the exit handler may still use it
pid_t g_startPid = 0;
std::atomic<int> g_exitEntries{0};
std::atomic<bool> g_finished{false};

// Runs one start-up command, printing an error reply on stderr with the variable it came from.
void RunStartupCommand(const char* variable, const std::string& command) {
  std::string reply = RunCommand(command);
  if (reply.compare(0, 2, "ok") != 0) {
    fprintf(stderr, "qnhwsim: %s '%s': %s\n", variable, command.c_str(), reply.c_str());
  }
}

void RunInitCommands(const char* init) {
  std::string all = init;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos)
      end = all.size();
    std::string command = all.substr(start, end - start);
    if (command.find_first_not_of(" \t") != std::string::npos) {
      RunStartupCommand("QN_HWSIM_INIT", command);
    }
    start = end + 1;
  }
}

void WriteReport(const char* path) {
  ShimScope scope;
  int fd = libc::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "qnhwsim: cannot write report %s\n", path);
    return;
  }
  std::vector<std::string> lines;
  for (Device* device : Devices()) {
    for (std::string& line : device->Report())
      lines.push_back(std::move(line));
  }
  lines.push_back("process exit-entries=" + std::to_string(g_exitEntries.load()));
  for (const std::string& line : lines) {
    std::string text = line + "\n";
    if (libc::Write(fd, text.data(), text.size()) < 0)
      break;
  }
  libc::Close(fd);
}

void AtExit() {
  FinishProcess();
}

__attribute__((constructor)) void StartShim() {
  g_startPid = getpid();
  libc::ResolveSignalSafeCalls();
  ResolveOpenInterposers();
  ResolvePathInterposers();
  // The board's idle levels first, so that the commands of QN_HWSIM_INIT may change them.
  if (const char* wiring = getenv("QN_HWSIM_WIRING")) {
    if (wiring[0] != '\0')
      RunStartupCommand("QN_HWSIM_WIRING", std::string("wiring ") + wiring);
  }
  if (const char* init = getenv("QN_HWSIM_INIT"))
    RunInitCommands(init);
  if (const char* socketPath = getenv("QN_HWSIM_SOCKET")) {
    if (socketPath[0] != '\0') {
      g_server = new ControlServer;
      if (!g_server->Start(socketPath)) {
        delete g_server;
        g_server = nullptr;
      }
    }
  }
  atexit(AtExit);
  SetRoutingEnabled();
}

}  // namespace

void NoteExitEntered() {
  g_exitEntries.fetch_add(1);
}

int ExitEntries() {
  return g_exitEntries.load();
}

void FinishProcess() {
  if (getpid() != g_startPid || g_finished.exchange(true))
    return;
  if (g_server != nullptr)
    g_server->Stop();
  if (const char* report = getenv("QN_HWSIM_REPORT"))
    WriteReport(report);
}

}  // namespace qnhwsim
