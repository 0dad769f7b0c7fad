// Error replies of the HID interface: their names, and turning failures into well-formed replies.
#pragma once

#include <dbus-c++/error.h>

#include <exception>
#include <string>
#include <utility>

namespace qn::bus {

// A requested operation failed; the reply's text says what and why.
inline constexpr const char* kErrorFailed = "vorn.zorvik.Quorrin.Hid.Error.Failed";
// The hardware behind the operation is missing in this service.
inline constexpr const char* kErrorNotAvailable = "vorn.zorvik.Quorrin.Hid.Error.NotAvailable";

// Any thread: true when name is a valid D-Bus error name.
bool IsValidErrorName(const char* name);

// Any thread: text with every byte sequence that is not UTF-8 replaced by '?', and without NULs.
std::string ToValidUtf8(const std::string& text);

// Dispatcher thread: a DBus::Error whose name and text stay valid until the next call of this
// function on the same thread (the library keeps pointers, not copies, until the reply is built).
DBus::Error MakeBusError(const char* name, const std::string& text);

// Dispatcher thread, inside a method call: runs operation; lets a DBus::Error pass, and turns
// anything else that it throws into a kErrorFailed reply "<method> failed: <what()>".
template <class Operation>
void RunBusMethod(const char* method, Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const DBus::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw MakeBusError(kErrorFailed, std::string(method) + " failed: " + e.what());
  } catch (...) {
    throw MakeBusError(kErrorFailed, std::string(method) + " failed");
  }
}

}  // namespace qn::bus
