// Checks a method call against its interface's introspection data, with a refusal a caller can
// act on: what was called, and what the interface offers.
#include "bus/callcheck.h"

#include <dbus/dbus.h>

#include <cstring>

namespace qn::bus {

namespace {

// Looks a called member up in the interface's introspection tables and compares the signature sent
// with the one built from the declared inputs. The tables are arrays closed by an entry with a
// null name or type, and each walk relies on that end mark. A refusal carries its own text,
// assembled from the same tables.
std::string Text(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

// Joins the types of the input arguments and leaves out the outputs: inputs y, y, y and an output
// s give "yyy".
std::string InputSignature(const DBus::IntrospectedMethod& method) {
  std::string signature;
  for (const DBus::IntrospectedArgument* arg = method.args; arg != nullptr && arg->type != nullptr;
       ++arg) {
    if (arg->in)
      signature += arg->type;
  }
  return signature;
}

std::string MethodNames(const DBus::IntrospectedInterface& interface) {
  std::string names;
  for (const DBus::IntrospectedMethod* m = interface.methods; m != nullptr && m->name != nullptr;
       ++m) {
    if (!names.empty())
      names += ", ";
    names += m->name;
  }
  return names.empty() ? "no methods" : names;
}

}  // namespace

std::optional<CallRefusal> CheckCall(const DBus::IntrospectedInterface& interface,
                                     const char* member, const char* signature) {
  const DBus::IntrospectedMethod* method = interface.methods;
  // A null member matches no entry, so the walk runs to the end mark and the call is refused as
  // unknown.
  while (method != nullptr && method->name != nullptr &&
         (member == nullptr || std::strcmp(method->name, member) != 0)) {
    ++method;
  }
  if (method == nullptr || method->name == nullptr) {
    return CallRefusal{DBUS_ERROR_UNKNOWN_METHOD, "No method '" + Text(member) + "' in interface " +
                                                      Text(interface.name) + "; it has " +
                                                      MethodNames(interface)};
  }
  // Signatures are sequences of complete types, so a matching prefix is the expected arguments.
  const std::string expected = InputSignature(*method);
  const std::string got = Text(signature);
  // With "yyy" expected, "yyyu" passes and "yy" is refused. A method without inputs expects an
  // empty string, which accepts every signature.
  if (got.compare(0, expected.size(), expected) != 0) {
    return CallRefusal{DBUS_ERROR_INVALID_ARGS,
                       Text(method->name) + " expects (" + expected + "), got (" + got + ")"};
  }
  return std::nullopt;
}

// The caller supplies offered as a finished list; it goes into the text as it is.
CallRefusal UnknownInterface(const char* interfaceName, const std::string& path,
                             const std::string& offered) {
  return CallRefusal{DBUS_ERROR_UNKNOWN_METHOD, "No interface '" + Text(interfaceName) +
                                                    "' on object " + path + "; it has " + offered};
}

}  // namespace qn::bus
