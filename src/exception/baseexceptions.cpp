// The exception family's formatting and report composition.
#include "exception/baseexceptions.h"

#include <cstdio>

namespace {
// Builds exception messages and the report text derived from them. The variadic constructors pass
// their arguments to one shared formatter with a fixed stack buffer, while the string constructors
// store their text untouched. The report is composed only when asked for, using the virtual type
// name.
constexpr size_t kFormatBufferSize = 256;
// vsnprintf gets one byte less than the buffer: at most 254 characters and the NUL.
constexpr size_t kFormatLimit = kFormatBufferSize - 1;
}  // namespace

MsgException::MsgException() = default;

MsgException::MsgException(const std::string& message) : myMsg(message) {}

MsgException::MsgException(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  init(format, arguments);
  va_end(arguments);
}

MsgException::~MsgException() = default;

const char* MsgException::what() const noexcept {
  // type() resolves to the thrown class, so a WarningException holding "low" reports
  // "WarningException - low".
  formattedMsg = type() + " - " + myMsg;
  return formattedMsg.c_str();
}

std::string MsgException::Message() const {
  return myMsg;
}

std::string MsgException::type() const {
  return "MsgException";
}

void MsgException::init(const char* format, va_list arguments) {
  char buffer[kFormatBufferSize] = {};
  (void)vsnprintf(buffer, kFormatLimit, format, arguments);
  myMsg = buffer;
}

void MsgException::init(const char* text) {
  myMsg = text;
}

QN_DEFINE_MSG_EXCEPTION(OperationFailedException)
QN_DEFINE_MSG_EXCEPTION(InvalidArgumentException)
QN_DEFINE_MSG_EXCEPTION(WarningException)
