// Error replies of the HID interface: their names, and turning failures into well-formed replies.
#include "bus/buserrors.h"

#include <dbus/dbus.h>

namespace qn::bus {

// Prepares error replies that libdbus will accept. The name goes through libdbus's own validator
// and the text is rebuilt as valid UTF-8; MakeBusError then parks both in per-thread strings,
// because the returned error is built from their raw pointers.
bool IsValidErrorName(const char* name) {
  return name != nullptr && dbus_validate_error_name(name, nullptr);
}

std::string ToValidUtf8(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned int codepoint = 0;
    // A zero byte matches none of these ranges, so it keeps length 0 and becomes '?'; otherwise
    // c_str() would cut the text short there.
    if (lead >= 0x01 && lead <= 0x7F) {
      length = 1;
      codepoint = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codepoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codepoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codepoint = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
      codepoint = (codepoint << 6) | (next & 0x3F);
    }
    if (valid) {
      // Two-byte forms need no overlong test, since the leads C0 and C1 were already refused.
      const bool overlong =
          (length == 3 && codepoint < 0x800) || (length == 4 && codepoint < 0x10000);
      const bool surrogate = codepoint >= 0xD800 && codepoint <= 0xDFFF;
      valid = !overlong && !surrogate && codepoint <= 0x10FFFF;
    }
    if (valid) {
      result.append(text, i, length);
      i += length;
    } else {
      // Only one byte is consumed, so the bytes after a bad lead are examined again: E2 41 becomes
      // "?A".
      result.push_back('?');
      ++i;
    }
  }
  return result;
}

DBus::Error MakeBusError(const char* name, const std::string& text) {
  thread_local std::string errorName;
  thread_local std::string errorText;
  errorName = IsValidErrorName(name) ? name : kErrorFailed;
  errorText = ToValidUtf8(text);
  return DBus::Error(errorName.c_str(), errorText.c_str());
}

}  // namespace qn::bus
