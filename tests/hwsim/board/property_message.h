// The firmware's side of a mailbox property message: validation and the four memory tags.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/vc_memory.h"

namespace qnhwsim::board {

// Message header and tag header words.
inline constexpr uint32_t kPropertyRequest = 0x00000000;
inline constexpr uint32_t kPropertyResponseOk = 0x80000000;
inline constexpr uint32_t kTagResponseBit = 0x80000000;
inline constexpr uint32_t kEndTag = 0x00000000;
inline constexpr size_t kMessageHeaderWords = 2;  // size, request code
inline constexpr size_t kTagHeaderWords = 3;      // identifier, buffer size, request size
// Smallest message: size, request code, end tag.
inline constexpr uint32_t kMinMessageBytes = 12;
// Largest message the simulated driver accepts.
inline constexpr uint32_t kMaxMessageBytes = 64 * 1024;

// The memory tags and the bytes of request data each needs.
inline constexpr uint32_t kTagAllocateMemory = 0x0003000C;
inline constexpr uint32_t kTagLockMemory = 0x0003000D;
inline constexpr uint32_t kTagUnlockMemory = 0x0003000E;
inline constexpr uint32_t kTagReleaseMemory = 0x0003000F;
inline constexpr uint32_t kAllocateRequestBytes = 12;  // size, alignment, flags
inline constexpr uint32_t kHandleRequestBytes = 4;     // handle
inline constexpr uint32_t kMemoryResponseBytes = 4;

// Answers the firmware gives instead of the real ones (control commands).
struct MailboxFaults {
  bool alloc = false;     // allocation answers handle 0
  bool lock = false;      // lock answers 0xFFFFFFFF
  bool lockZero = false;  // lock answers 0, as firmware does for a handle it refuses
  bool unlock = false;    // unlock answers kVcStatusFailed, the block stays locked
  bool release = false;   // release answers kVcStatusFailed, the block stays
};

// Answers the message `words` (a whole copy of the caller's buffer, word 0
// its size) in place, as the firmware would. Returns true when answered;
// false for a malformed message (request code not 0, a tag overrunning the
// buffer, unpadded or too small value buffers, no end tag), which the driver
// reports as EINVAL without touching the caller's buffer. `onAllocated` sees
// each new block. Unknown tags are left unanswered. Pure apart from `memory`.
bool AnswerPropertyMessage(std::vector<uint32_t>& words, VcMemory& memory,
                           const MailboxFaults& faults,
                           const std::function<void(const VcBlock&)>& onAllocated);

}  // namespace qnhwsim::board
