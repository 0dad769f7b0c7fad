// Layout of one VideoCore property message and the firmware's identifiers.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace mailbox {

constexpr size_t kMessageWords = 32;
using Message = uint32_t[kMessageWords];

// Word positions of a message with one tag.
constexpr size_t kWordTotalSize = 0;
constexpr size_t kWordRequestCode = 1;
constexpr size_t kWordTag = 2;
constexpr size_t kWordValueBufferSize = 3;
constexpr size_t kWordRequestSize = 4;
constexpr size_t kWordFirstValue = 5;

constexpr uint32_t kProcessRequest = 0x00000000;
constexpr uint32_t kEndTag = 0x00000000;

constexpr uint32_t kTagAllocateMemory = 0x0003000C;
constexpr uint32_t kTagLockMemory = 0x0003000D;
constexpr uint32_t kTagUnlockMemory = 0x0003000E;
constexpr uint32_t kTagReleaseMemory = 0x0003000F;

// _IOWR(100, 0, char*): the property request of the vcio driver.
constexpr unsigned long kIoctlProperty = 0xC0046400;

constexpr unsigned kDeviceMajor = 100;
constexpr unsigned kDeviceMinor = 0;

constexpr uint32_t kExchangeFailed = 0xFFFFFFFF;

// Writes a one-tag request for `tag` with `values` into `p` and returns the number of words used.
size_t BuildMessage(Message& p, uint32_t tag, std::initializer_list<uint32_t> values);

}  // namespace mailbox
