// Which board the running daemon serves, from its introspection: only the expander board build
// has JackState.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

#include "callerrors.h"
#include "checkplan.h"

namespace qn::hidctl::check {

// Any thread. The board of an introspection document of the service's object; nothing when it
// does not describe the HID interface.
std::optional<BoardKind> BoardKindFromIntrospection(const std::string& xml);

struct BoardQuery {
  std::optional<BoardKind> kind;  // set on success
  CallFailure failure;            // when kind is not set
};

// Main thread: asks the service (its well-known name) for its introspection.
BoardQuery QueryBoardKind(sd_bus* bus);

}  // namespace qn::hidctl::check
