// Finding a sanitizer's report in a program's output, and failing the running test on one.
#include "sanitizerreport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>

namespace qn::e2e {

namespace {

// What the sanitizer runtimes print when they find a fault in a child.
constexpr const char* kSanitizerMarkers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                             "WARNING: ThreadSanitizer", "runtime error:"};

}  // namespace

std::string SanitizerReport(const std::string& output, size_t length) {
  for (const char* marker : kSanitizerMarkers) {
    const auto at = output.find(marker);
    if (at != std::string::npos)
      return output.substr(at, length);
  }
  return {};
}

void StopAndExpectNoSanitizerReport(ChildProcess& server) {
  if (server.Running()) {
    server.Signal(SIGTERM);
    server.WaitForExit();
  }
  server.WaitForStreamsClosed();
  const std::string err = server.Stderr();
  EXPECT_EQ(SanitizerReport(err), "") << "sanitizer report from pid " << server.Pid();
  if (::testing::Test::HasFailure())
    std::cerr << "---- stderr of pid " << server.Pid() << ":\n" << err << "----\n";
}

}  // namespace qn::e2e
