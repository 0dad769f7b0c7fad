// Read-only descriptors that serve a fixed text, as the kernel serves /proc and device-tree files.
#pragma once

#include <string>

namespace qnhwsim::board {

// A descriptor open for reading only, positioned at the start of `content`.
// `flags` are the caller's open flags (only O_CLOEXEC is taken from them).
// Returns the descriptor or a negative errno value. Any thread; call inside
// the shim (its libc calls must not be routed back to the models).
int OpenContentDescriptor(const std::string& name, const std::string& content, int flags);

}  // namespace qnhwsim::board
