// Writing arguments of any D-Bus signature into an sd-bus message: plain values, or random ones.
#pragma once

#include <systemd/sd-bus.h>

#include <random>
#include <string>
#include <vector>

namespace qn::e2e {

// The complete types of a signature ("yyyd" gives y, y, y, d; "a(yy)s" gives a(yy), s).
// The signature must be valid.
std::vector<std::string> CompleteTypes(const std::string& signature);

// Appends one value for each complete type of signature: with random == nullptr plain values
// (1, true, 1.0, "x", empty arrays), otherwise random ones (arrays of up to a few elements,
// strings of any valid UTF-8 length up to 64). Returns false when sd-bus refuses one.
// descriptors, when given, is increased by the number of file descriptors appended.
bool AppendValues(sd_bus_message* message, const std::string& signature,
                  std::mt19937* random = nullptr, int* descriptors = nullptr);

// A random valid signature of up to maxTypes complete types, nested at most maxDepth deep.
std::string RandomSignature(std::mt19937& random, int maxTypes, int maxDepth);

// A signature of a struct nested depth times around one byte: "((((y))))".
std::string NestedStructs(int depth);
// An array nested depth times around one byte: "aaaay".
std::string NestedArrays(int depth);

}  // namespace qn::e2e
