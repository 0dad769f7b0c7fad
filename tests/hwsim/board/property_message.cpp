// The firmware's side of a mailbox property message: validation and the four memory tags.
#include "board/property_message.h"

namespace qnhwsim::board {
namespace {

// Request bytes a memory tag needs, or 0 for a tag this firmware does not know.
uint32_t RequestBytesOf(uint32_t tag) {
  switch (tag) {
    case kTagAllocateMemory:
      return kAllocateRequestBytes;
    case kTagLockMemory:
    case kTagUnlockMemory:
    case kTagReleaseMemory:
      return kHandleRequestBytes;
    default:
      return 0;
  }
}

// Checks every tag up to the end tag before anything is answered. AnswerPropertyMessage then walks
// the same words without bounds checks, and a message malformed near its end has not already
// allocated or released blocks.
bool Validate(const std::vector<uint32_t>& words) {
  size_t n = words.size();
  // The length test stands first because words[0] and words[1] exist only if it passes.
  if (n * 4 < kMinMessageBytes || words[0] != n * 4 || words[1] != kPropertyRequest)
    return false;
  size_t i = kMessageHeaderWords;
  while (i < n) {
    uint32_t tag = words[i];
    if (tag == kEndTag)
      return true;
    if (i + kTagHeaderWords > n)
      return false;
    uint32_t bufferBytes = words[i + 1];
    uint32_t requestBytes = words[i + 2];
    if (bufferBytes % 4 != 0 || (requestBytes & kTagResponseBit) != 0)
      return false;
    if (requestBytes > bufferBytes)
      return false;
    // Dividing and subtracting cannot wrap, as the header test above keeps the right side from
    // going below zero. With n = 9 and i = 2, up to 4 value words pass; a 12-byte buffer uses 3,
    // and word 8 is left for the end tag.
    if (bufferBytes / 4 > n - i - kTagHeaderWords)
      return false;
    uint32_t needed = RequestBytesOf(tag);
    if (needed != 0 && (bufferBytes < needed || requestBytes < needed))
      return false;
    i += kTagHeaderWords + bufferBytes / 4;
  }
  return false;  // ran off the end without an end tag
}

// Returns the word that replaces value[0]. A fault is decided before the allocator is called, so
// its blocks and lock counts stay as they were.
uint32_t Answer(uint32_t tag, const uint32_t* value, VcMemory& memory, const MailboxFaults& faults,
                const std::function<void(const VcBlock&)>& onAllocated) {
  switch (tag) {
    case kTagAllocateMemory: {
      if (faults.alloc)
        return 0;
      uint32_t handle = memory.Allocate(value[0], value[1], value[2]);
      if (handle != 0 && onAllocated)
        onAllocated(*memory.Find(handle));
      return handle;
    }
    case kTagLockMemory:
      // Tested before faults.lock, so lockZero wins when both are set.
      if (faults.lockZero)
        return 0;
      return faults.lock ? kVcStatusFailed : memory.Lock(value[0]);
    case kTagUnlockMemory:
      return faults.unlock ? kVcStatusFailed : memory.Unlock(value[0]);
    default:  // kTagReleaseMemory
      return faults.release ? kVcStatusFailed : memory.Release(value[0]);
  }
}

}  // namespace

bool AnswerPropertyMessage(std::vector<uint32_t>& words, VcMemory& memory,
                           const MailboxFaults& faults,
                           const std::function<void(const VcBlock&)>& onAllocated) {
  if (!Validate(words))
    return false;
  size_t i = kMessageHeaderWords;
  while (words[i] != kEndTag) {
    uint32_t tag = words[i];
    uint32_t bufferBytes = words[i + 1];
    uint32_t* value = &words[i + kTagHeaderWords];
    if (RequestBytesOf(tag) != 0) {
      value[0] = Answer(tag, value, memory, faults, onAllocated);
      words[i + 2] = kTagResponseBit | kMemoryResponseBytes;
    }
    // Steps by the buffer size, not by the request or response size, just as Validate did.
    i += kTagHeaderWords + bufferBytes / 4;
  }
  words[1] = kPropertyResponseOk;
  return true;
}

}  // namespace qnhwsim::board
