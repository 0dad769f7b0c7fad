// Which board the running daemon serves, from its introspection.
#include "boardkind.h"

#include <regex>

#include "bus/busnames.h"
#include "hidcalls.h"

namespace qn::hidctl::check {

namespace {

// The body of the <interface name="..."> element of that name; empty when there is none.
std::string InterfaceBody(const std::string& xml, const std::string& name) {
  // The name goes into the pattern as regular expression text, so the caller must escape its dots.
  // Either kind of quote and extra white space are accepted, but no further attributes in the tag.
  const std::regex start("<interface\\s+name\\s*=\\s*[\"']" + name + "[\"']\\s*>");
  std::smatch match;
  if (!std::regex_search(xml, match, start))
    return {};
  const size_t from = static_cast<size_t>(match.position(0) + match.length(0));
  const size_t end = xml.find("</interface>", from);
  // Without a closing tag the body runs to the end of the document.
  return xml.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::optional<BoardKind> BoardKindFromIntrospection(const std::string& xml) {
  std::string escaped;
  for (const char c : std::string(bus::kInterfaceName)) {
    // An unescaped dot would match any character, so a similar interface name could be taken for
    // this one.
    if (c == '.')
      escaped += '\\';
    escaped += c;
  }
  const std::string body = InterfaceBody(xml, escaped);
  // An interface element with nothing between its tags counts as not described, just like a
  // missing one.
  if (body.empty())
    return std::nullopt;
  // The search is limited to this interface's body, so a JackState method on another interface of
  // the object does not make it an expander board.
  const std::regex jack("<method\\s+name\\s*=\\s*[\"']JackState[\"']");
  return std::regex_search(body, jack) ? BoardKind::kExpander : BoardKind::kGpio;
}

BoardQuery QueryBoardKind(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  BoardQuery query;
  const int r = sd_bus_call_method(bus, bus::kServiceName, bus::kObjectPath,
                                   "org.freedesktop.DBus.Introspectable", "Introspect", &error,
                                   &reply, nullptr);
  if (r < 0) {
    query.failure = ExplainFailedCall(bus, Command::kCheck, error, r);
  } else {
    const char* xml = nullptr;
    // The string belongs to the reply message, so it has to be parsed before the reply is released
    // below.
    if (sd_bus_message_read(reply, "s", &xml) > 0 && xml != nullptr)
      query.kind = BoardKindFromIntrospection(xml);
    if (!query.kind)
      query.failure = {kExitFailed, "the daemon's introspection does not describe " +
                                        std::string(bus::kInterfaceName)};
  }
  // Reached on success and failure alike; sd-bus accepts a null message here, which is what reply
  // still is when the call did not succeed.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return query;
}

}  // namespace qn::hidctl::check
