// Writing arguments of any D-Bus signature into an sd-bus message: plain values, or random ones.
#include "messagevalues.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace qn::e2e {

namespace {

// The order matters: RandomType picks dictionary keys from the first 12 entries, so 'h' has to
// stay last.
constexpr char kBasic[] = "ybnqiuxtdsogh";

// Returns the index just past the complete type that starts at pos. An array adds its element
// type, and a bracket skips whole types until its own closing mark. For "a(yy)s" from 0, the
// bracket at 1 closes at 4, so the result is 5. Brackets must be balanced, or the scan runs past
// the end.
size_t TypeEnd(const std::string& sig, size_t pos) {
  const char c = sig[pos];
  if (c == 'a')
    return TypeEnd(sig, pos + 1);
  if (c == '(' || c == '{') {
    const char close = c == '(' ? ')' : '}';
    size_t p = pos + 1;
    while (sig[p] != close)
      p = TypeEnd(sig, p);
    return p + 1;
  }
  return pos + 1;
}

// Gives 0 to n - 1; n must be positive, as zero would divide by zero.
int Pick(std::mt19937& random, int n) {
  return static_cast<int>(random() % static_cast<unsigned>(n));
}

bool AppendBasic(sd_bus_message* m, char type, std::mt19937* random, int* descriptors) {
  // Every random value takes 64 bits from the generator, whatever its type; a plain one starts
  // from 1, which gives the numbers 1 and the boolean true.
  const uint64_t r = random ? (static_cast<uint64_t>((*random)()) << 32) | (*random)() : 1;
  switch (type) {
    case 'y': {
      const uint8_t v = static_cast<uint8_t>(r);
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    // sd-bus reads a boolean through an int, so a narrower variable here would be read out of
    // bounds.
    case 'b': {
      const int v = static_cast<int>(r & 1);
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    // Signed and unsigned types of one width share the raw bits: 0xFFFF is sent as -1 for 'n' and
    // as 65535 for 'q'.
    case 'n':
    case 'q': {
      const uint16_t v = static_cast<uint16_t>(r);
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    case 'i':
    case 'u': {
      const uint32_t v = static_cast<uint32_t>(r);
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    case 'x':
    case 't': {
      const uint64_t v = r;
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    case 'd': {
      double v = 1.0;
      if (random) {
        // Mostly plain numbers, sometimes any bit pattern (NaN, infinities, denormals).
        const double plain[] = {0.0, -1.0, 0.063, 0.064, 2.0, 86400.0, 86400.5, 1e300};
        // The remainder chooses the kind and higher bits choose the entry: r = 1025 leaves 2, and
        // 1025 >> 8 = 4 selects 2.0.
        if (r % 3 == 0)
          memcpy(&v, &r, sizeof v);
        else
          v = plain[(r >> 8) % (sizeof plain / sizeof plain[0])];
      }
      return sd_bus_message_append_basic(m, type, &v) >= 0;
    }
    case 's': {
      std::string text = "x";
      if (random) {
        text.clear();
        // Length 0 to 64, from the characters 32 to 126: printable ASCII is valid UTF-8 and holds
        // no NUL that would cut the text short.
        const int n = Pick(*random, 65);
        for (int i = 0; i < n; ++i)
          text.push_back(static_cast<char>(' ' + Pick(*random, 95)));
      }
      return sd_bus_message_append_basic(m, type, text.c_str()) >= 0;
    }
    case 'o':
      return sd_bus_message_append_basic(m, type, random && (r & 1) ? "/a/b_1" : "/x") >= 0;
    case 'g':
      return sd_bus_message_append_basic(m, type, random && (r & 1) ? "a{sv}" : "y") >= 0;
    case 'h': {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && sd_bus_message_append_basic(m, type, &fd) >= 0;
      // Counted only once sd-bus has accepted the descriptor, so the total matches what the
      // message carries.
      if (ok && descriptors != nullptr)
        ++*descriptors;
      if (fd >= 0)
        close(fd);  // sd-bus keeps a duplicate
      return ok;
    }
    default:
      return false;
  }
}

// Appends exactly one complete type, recursing through AppendValues for the contents of structs,
// dictionary entries and variants. On failure the containers opened so far stay open, so the
// message can't be sent.
bool AppendOne(sd_bus_message* m, const std::string& type, std::mt19937* random, int* descriptors) {
  const char c = type[0];
  if (c == 'a') {
    const std::string element = type.substr(1);
    if (sd_bus_message_open_container(m, 'a', element.c_str()) < 0)
      return false;
    // Random arrays get 0 to 3 elements. A plain array is empty, so its element type is declared
    // but never descended into.
    const int count = random ? Pick(*random, 4) : 0;
    for (int i = 0; i < count; ++i) {
      if (!AppendOne(m, element, random, descriptors))
        return false;
    }
    return sd_bus_message_close_container(m) >= 0;
  }
  if (c == '(' || c == '{') {
    const std::string inner = type.substr(1, type.size() - 2);
    // sd-bus names these containers 'r' and 'e' and takes the contents without brackets: "(yd)" is
    // opened as 'r' with "yd".
    if (sd_bus_message_open_container(m, c == '(' ? 'r' : 'e', inner.c_str()) < 0)
      return false;
    if (!AppendValues(m, inner, random, descriptors))
      return false;
    return sd_bus_message_close_container(m) >= 0;
  }
  if (c == 'v') {
    std::string inner = random ? RandomSignature(*random, 1, 2) : "y";
    // RandomSignature may return no type at all, but a variant must hold exactly one.
    if (inner.empty())
      inner = "s";
    if (sd_bus_message_open_container(m, 'v', inner.c_str()) < 0)
      return false;
    if (!AppendValues(m, inner, random, descriptors))
      return false;
    return sd_bus_message_close_container(m) >= 0;
  }
  return AppendBasic(m, c, random, descriptors);
}

std::string RandomType(std::mt19937& random, int depth) {
  // At depth 0 the draw stops at 6, leaving only basic types and variants; this is what ends the
  // recursion.
  const int kind = Pick(random, depth > 0 ? 10 : 7);
  if (kind < 6)
    return std::string(1, kBasic[Pick(random, static_cast<int>(strlen(kBasic)))]);
  if (kind == 6)
    return "v";
  if (kind == 7)
    return "a" + RandomType(random, depth - 1);
  // The array and its entry together use up one level of depth.
  if (kind == 8) {
    // A dictionary: basic key, any value.
    return std::string("a{") + kBasic[Pick(random, 12)] + RandomType(random, depth - 1) + "}";
  }
  std::string members;
  // One to three members, because D-Bus has no empty struct.
  const int n = 1 + Pick(random, 3);
  for (int i = 0; i < n; ++i)
    members += RandomType(random, depth - 1);
  return "(" + members + ")";
}

}  // namespace

std::vector<std::string> CompleteTypes(const std::string& signature) {
  std::vector<std::string> types;
  size_t pos = 0;
  while (pos < signature.size()) {
    const size_t end = TypeEnd(signature, pos);
    types.push_back(signature.substr(pos, end - pos));
    pos = end;
  }
  return types;
}

// An empty signature appends nothing and succeeds. After a refusal the values already written
// remain in the message.
bool AppendValues(sd_bus_message* message, const std::string& signature, std::mt19937* random,
                  int* descriptors) {
  for (const std::string& type : CompleteTypes(signature)) {
    if (!AppendOne(message, type, random, descriptors))
      return false;
  }
  return true;
}

std::string RandomSignature(std::mt19937& random, int maxTypes, int maxDepth) {
  std::string signature;
  // Zero types is a possible outcome, so callers must accept an empty signature.
  const int n = Pick(random, maxTypes + 1);
  for (int i = 0; i < n; ++i)
    signature += RandomType(random, maxDepth);
  return signature;
}

// Depth 0 gives just "y". D-Bus allows 32 levels of structs, so 33 makes an invalid signature.
std::string NestedStructs(int depth) {
  return std::string(static_cast<size_t>(depth), '(') + "y" +
         std::string(static_cast<size_t>(depth), ')');
}

// With plain values only the outermost array is written, empty, however deep the signature goes.
std::string NestedArrays(int depth) {
  return std::string(static_cast<size_t>(depth), 'a') + "y";
}

}  // namespace qn::e2e
