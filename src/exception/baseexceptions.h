// The daemon's own exception family: a message, reported as "<type> - <message>".
#pragma once

#include <cstdarg>
#include <exception>
#include <string>
#include <type_traits>

#if defined(__GNUC__) || defined(__clang__)
#define QN_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QN_PRINTF_FORMAT(fmt, first)
#endif

namespace qn_detail {
// Selects the std::string-format constructors only for a real std::string, so that a
// character-array or const char* format always reaches the C variadic constructor.
template <typename Format>
using EnableIfStringFormat =
    std::enable_if_t<std::is_same_v<std::decay_t<Format>, std::string>, int>;
}  // namespace qn_detail

// Threads: an exception object belongs to the thread that handles it; what() rewrites
// the composed text, so one object must not be read by several threads at once.
//
// Formatting constructors print at most 254 characters; longer output is cut. A format
// given as std::string needs at least one argument to format (with none, the single
// std::string constructor takes the text verbatim), and reaches the arguments through
// the const char* form, since a variable argument list cannot start from a reference.
class MsgException : public std::exception {
 public:
  MsgException();
  // Takes `message` verbatim: "%" characters are kept.
  explicit MsgException(const std::string& message);
  explicit MsgException(const char* format, ...) QN_PRINTF_FORMAT(2, 3);
  template <typename Format, typename Arg, typename... Args,
            qn_detail::EnableIfStringFormat<Format> = 0>
  MsgException(const Format& format, const Arg& arg, const Args&... args)
      : MsgException(format.c_str(), arg, args...) {}

  MsgException(const MsgException&) = default;
  MsgException& operator=(const MsgException&) = default;
  MsgException(MsgException&&) noexcept = default;
  MsgException& operator=(MsgException&&) noexcept = default;
  ~MsgException() override;

  // Composes type(), " - " and the message; the pointer lives until the next what()
  // on this object or its destruction.
  const char* what() const noexcept override;
  std::string Message() const;

 protected:
  virtual std::string type() const;
  void init(const char* format, va_list arguments);
  void init(const char* text);

 private:
  std::string myMsg;
  mutable std::string formattedMsg;
};

// Declares a member of the family that adds only its type name. (Name is a class name and
// cannot be parenthesised.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QN_DECLARE_MSG_EXCEPTION(Name)                              \
  class Name : public MsgException {                                \
   public:                                                          \
    explicit Name(const std::string& message);                      \
    explicit Name(const char* format, ...) QN_PRINTF_FORMAT(2, 3);  \
    template <typename Format, typename Arg, typename... Args,      \
              qn_detail::EnableIfStringFormat<Format> = 0>          \
    Name(const Format& format, const Arg& arg, const Args&... args) \
        : Name(format.c_str(), arg, args...) {}                     \
                                                                    \
   protected:                                                       \
    std::string type() const override;                              \
  }
// NOLINTEND(bugprone-macro-parentheses)

// Defines the members that QN_DECLARE_MSG_EXCEPTION declared (in one source file).
#define QN_DEFINE_MSG_EXCEPTION(Name)                               \
  Name::Name(const std::string& message) : MsgException(message) {} \
  Name::Name(const char* format, ...) {                             \
    va_list arguments;                                              \
    va_start(arguments, format);                                    \
    init(format, arguments);                                        \
    va_end(arguments);                                              \
  }                                                                 \
  std::string Name::type() const {                                  \
    return #Name;                                                   \
  }

QN_DECLARE_MSG_EXCEPTION(OperationFailedException);
QN_DECLARE_MSG_EXCEPTION(InvalidArgumentException);
QN_DECLARE_MSG_EXCEPTION(WarningException);
