// Checks a method call against its interface's introspection data, with a refusal a caller can
// act on: what was called, and what the interface offers.
#pragma once

#include <dbus-c++/introspection.h>

#include <optional>
#include <string>

namespace qn::bus {

struct CallRefusal {
  const char* errorName;  // org.freedesktop.DBus.Error.UnknownMethod or .InvalidArgs
  std::string text;
};

// Any thread. Nothing when interface declares member and signature starts with the member's
// input arguments (arguments after them are not read, so they do not matter). Otherwise
//   UnknownMethod "No method 'Nope' in interface <name>; it has SetColor, ClearColor, PulseColor"
//   InvalidArgs   "SetColor expects (yyy), got (yy)"
std::optional<CallRefusal> CheckCall(const DBus::IntrospectedInterface& interface,
                                     const char* member, const char* signature);

// Any thread: "No interface '<name>' on object <path>; it has <a>, <b>" (UnknownMethod, the name
// the bus library answers with).
CallRefusal UnknownInterface(const char* interfaceName, const std::string& path,
                             const std::string& offered);

}  // namespace qn::bus
