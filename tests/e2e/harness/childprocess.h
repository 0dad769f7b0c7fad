// The process runner of the tests (tests/hwsim/client/child_process.h) under the harness's names.
#pragma once

#include "child_process.h"

namespace qn::e2e {

using qnhwsim::ChildOptions;
using qnhwsim::ChildProcess;
using qnhwsim::kDefaultTimeout;
using qnhwsim::Timeout;

}  // namespace qn::e2e
