// Finding a sanitizer's report in a program's output, and failing the running test on one.
#pragma once

#include <string>

#include "childprocess.h"

namespace qn::e2e {

// The part of `output` from the first line a sanitizer runtime prints when it finds a fault
// (at most `length` characters); empty when there is none.
std::string SanitizerReport(const std::string& output, size_t length = 4000);

// Test thread, at the end of a test: stops `server` normally (SIGTERM) when it still runs, so
// that the sanitizers finish their checks, leaks among them; waits for its streams; adds a
// failure to the running test for any sanitizer report it printed; and, when the test has
// failed, prints the program's standard error.
void StopAndExpectNoSanitizerReport(ChildProcess& server);

}  // namespace qn::e2e
