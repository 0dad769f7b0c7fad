// VideoCore property messages, word for word.
#include "mailbox_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds one message with mailbox::BuildMessage and returns just the words it reports as used, so
// the tests can compare whole messages. The buffer is prefilled with a pattern, and the first word
// after the message must still hold it.
std::vector<uint32_t> Words(uint32_t tag, std::initializer_list<uint32_t> values) {
  mailbox::Message p;
  for (auto& w : p)
    w = 0xA5A5A5A5;
  const size_t n = mailbox::BuildMessage(p, tag, values);
  EXPECT_EQ(p[n], 0xA5A5A5A5u) << "wrote past the message";
  return std::vector<uint32_t>(p, p + n);
}

// Nine words make the leading byte count 36, and three values make both size words 12.
TEST(MailboxMessageTest, AllocateIsNineWords) {
  EXPECT_EQ(Words(mailbox::kTagAllocateMemory, {143360, 4096, 0x0C}),
            (std::vector<uint32_t>{36, 0, 0x0003000C, 12, 12, 143360, 4096, 0x0C, 0}));
}

// One value gives 7 * 4 = 28 bytes in total and size words of 4.
TEST(MailboxMessageTest, OneValueTagsAreSevenWords) {
  const struct { uint32_t tag; } tags[] = {{0x0003000D}, {0x0003000E}, {0x0003000F}};
  for (const auto& t : tags) {
    EXPECT_EQ(Words(t.tag, {0x1234}), (std::vector<uint32_t>{28, 0, t.tag, 4, 4, 0x1234, 0}))
        << std::hex << t.tag;
  }
  // The loop uses literal tags, so the named constants are checked separately.
  EXPECT_EQ(mailbox::kTagLockMemory, 0x0003000Du);
  EXPECT_EQ(mailbox::kTagUnlockMemory, 0x0003000Eu);
  EXPECT_EQ(mailbox::kTagReleaseMemory, 0x0003000Fu);
}

// The size field in the request is 4, whatever the pointer size of the build.
TEST(MailboxMessageTest, PropertyRequestIsReadWriteType100Number0) {
  EXPECT_EQ(mailbox::kIoctlProperty, 0xC0046400ul);
}

}  // namespace
