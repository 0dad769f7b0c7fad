// Building VideoCore property messages.
#include "mailbox_message.h"

namespace mailbox {

// Room for at most 26 values: five leading words and the end tag take the rest of the 32.
size_t BuildMessage(Message& p, uint32_t tag, std::initializer_list<uint32_t> values) {
  size_t i = kWordRequestCode;
  p[i++] = kProcessRequest;
  p[i++] = tag;
  const auto valueBytes = static_cast<uint32_t>(values.size() * sizeof(uint32_t));
  p[i++] = valueBytes;
  p[i++] = valueBytes;
  for (uint32_t v : values)
    p[i++] = v;
  p[i++] = kEndTag;
  // Filled in last, when i also counts the end tag: three values make 9 words, 36 bytes.
  p[kWordTotalSize] = static_cast<uint32_t>(i * sizeof(uint32_t));
  return i;
}

}  // namespace mailbox
