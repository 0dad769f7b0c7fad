// The command line of qn-hidctl, parsed without touching the bus.
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>

namespace qn::hidctl {

namespace {

// Turns the words after the program name into a ParseResult without any bus traffic.
// ParseArguments makes two passes: the first separates options from plain words in whatever order
// they come, the second reads the plain words as a command and its operands, using ReadColor and
// ParseSeconds. Errors found on the way go through Fail, which carries the exit status and the
// text for the operator. Option values that depend on the command are kept as text until the
// command is known, so that a misplaced option is reported before a badly written value.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for a character that is not a hexadecimal digit; callers must test for the
// negative value before they combine digits.
int HexValue(char c) {
  if (IsDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "-5", "-.5": a negative number given as an argument, not an option.
bool LooksNumeric(const std::string& word) {
  // Only the first two characters count, so "-.x" passes as a word and is refused later as a bad
  // number. A lone "-" and "--5" do not pass and are treated as options.
  return word.size() >= 2 && word[0] == '-' && (IsDigit(word[1]) || word[1] == '.');
}

// The result is a fresh one with ok false and default arguments, so options already parsed do not
// leak out with an error.
ParseResult Fail(ExitCode code, std::string message) {
  ParseResult result;
  result.code = code;
  result.message = std::move(message);
  return result;
}

const std::map<std::string, Command>& Commands() {
  // Built on the first call and constant afterwards; C++ guards the initialization of a local
  // static, which lets several threads parse at once.
  static const std::map<std::string, Command> commands = {
      {"color", Command::kColor}, {"pulse", Command::kPulse},     {"clear", Command::kClear},
      {"jack", Command::kJack},   {"monitor", Command::kMonitor}, {"help", Command::kHelp},
      {"check", Command::kCheck},
  };
  return commands;
}

// Reads a colour from words: one word "#rrggbb", or three words R G B. false with message set
// when they are not a colour.
bool ReadColor(const std::vector<std::string>& words, Rgb& color, std::string& message) {
  // The caller must pass exactly one or three words: any count other than one goes to the loop
  // below, which reads words[0] to words[2] without a check.
  if (words.size() == 1) {
    if (ParseHexColor(words[0], color))
      return true;
    message = "'" + words[0] + "' is not a colour: write #rrggbb with six hexadecimal digits";
    return false;
  }
  uint8_t* parts[] = {&color.r, &color.g, &color.b};
  const char* names[] = {"red", "green", "blue"};
  for (size_t i = 0; i < 3; ++i) {
    // Each component is written as soon as it parses, so a bad blue value leaves red and green
    // already changed. The caller drops the colour on failure.
    if (!ParseComponent(words[i], *parts[i])) {
      message = std::string("'") + words[i] + "' is not a " + names[i] +
                " value: write a whole number from 0 to 255";
      return false;
    }
  }
  return true;
}

// The power of ten of the first significant digit of a number that matches the grammar of
// ParseSeconds: 2 for "123", -1 for "0.5", 400 for "1e400". 0 for a zero.
long DecimalMagnitude(const std::string& text) {
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const size_t end = text.find_first_of("eE", i);
  const size_t mantissaEnd = end == std::string::npos ? text.size() : end;
  // Without a point the integer part ends where the mantissa does. For "123" point is 3 and
  // position starts at 2; for "0.5" point is 1 and position starts at 0, then drops to -1 on the
  // leading zero.
  const size_t point = std::min(text.find('.', i), mantissaEnd);
  // The power of ten of the digit at i; leading zeros move it down one each.
  long position = static_cast<long>(point - i) - 1;
  for (; i < mantissaEnd; ++i) {
    if (text[i] == '.')
      continue;
    if (text[i] != '0')
      break;
    --position;
  }
  // Only zeros were found, so there is no significant digit and the exponent does not matter.
  if (i == mantissaEnd)
    return 0;
  long exponent = 0;
  if (end != std::string::npos) {
    size_t e = end + 1;
    const bool negative = text[e] == '-';
    if (text[e] == '+' || text[e] == '-')
      ++e;
    for (; e < text.size(); ++e) {
      // Digits stop counting once the value reaches 100000, which keeps a very long exponent from
      // overflowing. The result stays below a million, and its sign and rough size are all the
      // caller needs.
      if (exponent < 100000)
        exponent = exponent * 10 + (text[e] - '0');
    }
    if (negative)
      exponent = -exponent;
  }
  return position + exponent;
}

}  // namespace

bool ParseComponent(const std::string& text, uint8_t& value) {
  // At most three digits keeps number at 999 or less, so the sum cannot overflow. Leading zeros
  // are accepted: "007" is 7. The output is written only on success.
  if (text.empty() || text.size() > 3)
    return false;
  unsigned number = 0;
  for (char c : text) {
    if (!IsDigit(c))
      return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 255)
    return false;
  value = static_cast<uint8_t>(number);
  return true;
}

bool ParseHexColor(const std::string& text, Rgb& color) {
  if (text.size() != 7 || text[0] != '#')
    return false;
  // All six digits are collected before the colour is touched, so a bad digit leaves it unchanged.
  // In "#1aff00" the first pair is 1 and 10, giving 1 * 16 + 10 = 26 for red.
  int digits[6];
  for (size_t i = 0; i < 6; ++i) {
    digits[i] = HexValue(text[i + 1]);
    if (digits[i] < 0)
      return false;
  }
  color.r = static_cast<uint8_t>(digits[0] * 16 + digits[1]);
  color.g = static_cast<uint8_t>(digits[2] * 16 + digits[3]);
  color.b = static_cast<uint8_t>(digits[4] * 16 + digits[5]);
  return true;
}

bool ParseSeconds(const std::string& text, double& value) {
  // Grammar: [+-] digits [. digits] [eE [+-] digits], with at least one digit in the mantissa.
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-'))
    ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "+" are
  // not. Words such as "inf" and "nan" also stop here with no digits.
  size_t mantissaDigits = 0;
  while (i < n && IsDigit(text[i])) {
    ++i;
    ++mantissaDigits;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) {
      ++i;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0)
    return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
      ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(text[i])) {
      ++i;
      ++exponentDigits;
    }
    // An "e" must be followed by digits: "2e" and "2e+" are refused rather than read as 2.
    if (exponentDigits == 0)
      return false;
  }
  // Anything left over makes the whole word invalid, as in "2.5s" or "0x10", where the scan stops
  // at the "x". Past this point the text holds at least one digit, so text[0] exists.
  if (i != n)
    return false;
  // from_chars takes no leading '+'.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  double parsed = 0;
  const auto [end, error] = std::from_chars(first, text.data() + n, parsed);
  // from_chars reports overflow and underflow with the same error and leaves parsed alone, so the
  // magnitude has to tell them apart: "1e400" gives 400 and becomes the largest finite double,
  // "1e-400" gives -400 and becomes zero. The sign is kept in both cases.
  if (error == std::errc::result_out_of_range && end == text.data() + n) {
    // A well-formed number too large or too small for a double is still a number: it becomes
    // the nearest one there is (the largest finite, or zero), which the daemon then judges.
    const double sign = text[0] == '-' ? -1.0 : 1.0;
    value = DecimalMagnitude(text) > 0 ? sign * std::numeric_limits<double>::max() : sign * 0.0;
    return true;
  }
  if (error != std::errc() || end != text.data() + n || !std::isfinite(parsed))
    return false;
  value = parsed;
  return true;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
  Arguments arguments;
  bool help = false;
  std::vector<std::string> words;
  bool optionsEnded = false;
  std::string timeoutText;  // as written, read once the command is known
  bool timeoutGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // An empty word is tested before word[0] and kept as a plain word, so it still counts as an
    // operand and is refused where a colour or number is expected. After "--" even "--json" is a
    // plain word.
    if (optionsEnded || word.empty() || word[0] != '-' || LooksNumeric(word)) {
      words.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--json") {
      arguments.json = true;
    } else if (word == "--no-led-questions") {
      arguments.ledQuestions = false;
    } else if (word == "--timeout") {
      if (i + 1 >= args.size())
        return Fail(kExitUsage, "--timeout needs a number of seconds, e.g. --timeout 20");
      // The following word is taken as the value whatever it looks like, and the index moves past
      // it so it is not read again as an option or a command. When the option is repeated, the
      // last value wins.
      timeoutText = args[++i];
      timeoutGiven = true;
    } else if (word.rfind("--timeout=", 0) == 0) {
      // 10 is the length of "--timeout="; the text after it may be empty, which ParseSeconds
      // refuses later.
      timeoutText = word.substr(10);
      timeoutGiven = true;
    } else if (word == "--address") {
      if (i + 1 >= args.size())
        return Fail(kExitUsage, "--address needs a bus address, e.g. unix:path=/run/bus");
      arguments.address = args[++i];
      if (arguments.address.empty())
        return Fail(kExitUsage, "--address needs a bus address, e.g. unix:path=/run/bus");
    } else if (word.rfind("--address=", 0) == 0) {
      arguments.address = word.substr(10);
      if (arguments.address.empty())
        return Fail(kExitUsage, "--address needs a bus address, e.g. unix:path=/run/bus");
    } else {
      return Fail(kExitUsage, "unknown option '" + word + "'");
    }
  }

  ParseResult result;
  if (!help && words.empty()) {
    result = Fail(kExitUsage, "no command given");
    result.showHelp = true;
    return result;
  }
  // Help is answered before the command is looked up, so "--help" works beside an unknown command
  // or missing operands. An unknown option has already failed in the loop above.
  if (help) {
    arguments.command = Command::kHelp;
    result.ok = true;
    result.arguments = arguments;
    return result;
  }
  const auto found = Commands().find(words[0]);
  if (found == Commands().end())
    return Fail(kExitUsage, "unknown command '" + words[0] + "'");
  arguments.command = found->second;
  std::vector<std::string> rest(words.begin() + 1, words.end());
  const bool check = arguments.command == Command::kCheck;
  // The options are checked against the command before its operands, so "color --json" complains
  // about the option and not about the missing colour.
  if (arguments.json && arguments.command != Command::kMonitor && !check)
    return Fail(kExitUsage, "--json applies to monitor and check only");
  if ((timeoutGiven || !arguments.ledQuestions) && !check) {
    // When both options are misplaced, only --timeout is named.
    return Fail(kExitUsage, std::string(timeoutGiven ? "--timeout" : "--no-led-questions") +
                                " applies to check only");
  }
  if (timeoutGiven) {
    // The range test is written as a negated "inside" so that a value which compares false with
    // everything would be refused too. Both ends are accepted: 0.1 and 3600 pass, 0.05 does not.
    if (!ParseSeconds(timeoutText, arguments.timeout) ||
        !(arguments.timeout >= kCheckTimeoutMin && arguments.timeout <= kCheckTimeoutMax)) {
      char range[64];
      std::snprintf(range, sizeof range, "%g to %g", kCheckTimeoutMin, kCheckTimeoutMax);
      return Fail(
          kExitBadNumber,
          "'" + timeoutText + "' is not a timeout: write a number of seconds from " + range);
    }
  }

  switch (arguments.command) {
    case Command::kColor:
    case Command::kPulse: {
      const bool pulse = arguments.command == Command::kPulse;
      const char* usage = pulse
                              ? "usage: qn-hidctl pulse R G B SECONDS  or  pulse '#rrggbb' SECONDS"
                              : "usage: qn-hidctl color R G B  or  color '#rrggbb'";
      // The number of words says which form it is; every word in the place of a number that
      // does not read as one is a bad number.
      const size_t colorWords = rest.size() - (pulse ? 1 : 0);
      if (rest.size() < (pulse ? 2U : 1U) || (colorWords != 1 && colorWords != 3))
        return Fail(kExitUsage, usage);
      const size_t consumed = colorWords;
      std::string message;
      if (!ReadColor(std::vector<std::string>(
                         rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colorWords)),
                     arguments.color, message))
        return Fail(kExitBadNumber, message);
      // The interval follows the colour words, so its index equals their count. No range is
      // checked here: negative values and zero pass through to the daemon.
      if (pulse && !ParseSeconds(rest[consumed], arguments.interval)) {
        return Fail(kExitBadNumber, "'" + rest[consumed] +
                                        "' is not a number of seconds: write a decimal number "
                                        "such as 2 or 2.5");
      }
      break;
    }
    case Command::kClear:
    case Command::kJack:
    case Command::kMonitor:
    case Command::kCheck:
    case Command::kHelp:
      // The word "help" comes through here and so refuses operands, unlike the --help option,
      // which ignores them.
      if (!rest.empty())
        return Fail(kExitUsage, words[0] + " takes no arguments");
      break;
  }
  result.ok = true;
  result.arguments = arguments;
  return result;
}

}  // namespace qn::hidctl
