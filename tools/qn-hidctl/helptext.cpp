// The --help text of qn-hidctl.
#include "helptext.h"

#include <cstdio>

#include "arguments.h"
#include "bus/pulseinterval.h"
#include "exitcodes.h"

namespace qn::hidctl {

// Builds the complete --help text from one fixed block in which the words RANGE and TIMEOUT stand
// for limits. The limits are formatted from the constants named here and then put in place of
// those words, so a changed constant shows up in the help by itself. The rest is plain text: the
// list of exit statuses repeats the values of ExitCode by hand, and a new or changed status has to
// be entered in both places.
std::string HelpText() {
  char range[96];
  // %g drops trailing zeros, so limits of 0.5 and 60 would read "0.5 to 60".
  std::snprintf(range, sizeof range, "%g to %g", qn::bus::kPulseIntervalMin,
                qn::bus::kPulseIntervalMax);
  std::string text =
      "Usage: qn-hidctl [--address ADDRESS] COMMAND [ARGUMENTS]\n"
      "Drives the status LED of the Quorrin HID daemon (vorn.zorvik.Quorrin.Hid) and shows its\n"
      "button and jack signals.\n"
      "\n"
      "Commands:\n"
      "  color R G B           steady colour, each component 0 to 255\n"
      "  color '#rrggbb'       the same, in hexadecimal (quote it: # starts a shell comment)\n"
      "  pulse R G B SECONDS   fade dark -> colour -> dark, one full pulse every SECONDS\n"
      "  pulse '#rrggbb' SECONDS\n"
      "                        the daemon accepts SECONDS from RANGE\n"
      "  clear                 LED off\n"
      "  jack                  prints 'in' or 'out' (expander board build only)\n"
      "  monitor               prints each signal as it arrives with its time, until Ctrl-C\n"
      "  check                 guided check of the board: asks for each button, a long press,\n"
      "                        the jack (expander board) and the LED's colours, then reports\n"
      "\n"
      "Options:\n"
      "  --address ADDRESS     a D-Bus address instead of the system bus, e.g.\n"
      "                        unix:path=/tmp/qn-panel-1234/bus\n"
      "  --json                monitor: one JSON object per line, time in UTC:\n"
      "                        {\"time\":\"2026-12-24T09:15:03.123Z\",\"signal\":\"ButtonPress\","
      "\"button\":\"BTN_OK\"}\n"
      "                        check: the report as one JSON object\n"
      "  --timeout S           check: seconds the operator has at each step (TIMEOUT)\n"
      "  --no-led-questions    check: show each LED colour for a moment without asking (a test\n"
      "                        jig with a light sensor)\n"
      "  -h, --help            this text\n"
      "\n"
      "Examples:\n"
      "  qn-hidctl color 255 0 16\n"
      "  qn-hidctl color '#ff0010'\n"
      "  qn-hidctl pulse 0 0 255 2.5\n"
      "  qn-hidctl clear\n"
      "  qn-hidctl jack\n"
      "  qn-hidctl monitor --json | jq -r .button\n"
      "  qn-hidctl check --json > board-0042.json\n"
      "  qn-hidctl --address unix:path=/tmp/qn-panel-1234/bus monitor\n"
      "\n"
      "Calling the daemon (jack too) needs root or membership of the group quorrin, as the\n"
      "installed bus policy says (a local file in /etc/dbus-1/system.d may change that);\n"
      "anyone may monitor.\n"
      "\n"
      "Exit status:\n"
      "  0  done\n"
      "  1  the daemon answered with another error (it says why), or did not answer\n"
      "  2  usage: no command, unknown command or option, wrong number of arguments\n"
      "  3  a bad number: a component outside 0 to 255, a malformed #rrggbb (one word where\n"
      "     the colour stands), SECONDS not a decimal number, S of --timeout out of range\n"
      "  4  the daemon is not running (nobody owns the name on the bus)\n"
      "  5  the daemon refused the pulse interval\n"
      "  6  access denied by the bus policy\n"
      "  7  the bus cannot be reached, or the connection to it failed or was lost\n"
      "  8  the running daemon has no such method (jack on the GPIO board build)\n"
      "  9  check: an item of the board did not pass\n"
      "  130  check: stopped by Ctrl-C or SIGTERM (the LED is switched off)\n";
  // Replaces the first occurrence of marker, matching case, so "--timeout" is not taken for
  // TIMEOUT. The marker must be in the text: without it find gives npos and replace throws
  // std::out_of_range. A marker word used earlier in the block for something else would be
  // replaced in its stead.
  const auto put = [&text](const std::string& marker, const std::string& value) {
    const auto at = text.find(marker);
    text.replace(at, marker.size(), value);
  };
  // The unit is added here because the sentence in the block ends with the marker.
  put("RANGE", std::string(range) + " s");
  char timeout[96];
  // With a default of 20 and limits of 1 and 600 this reads "default 20, 1 to 600"; the
  // parentheses around it are already in the block.
  std::snprintf(timeout, sizeof timeout, "default %g, %g to %g", kCheckTimeoutDefault,
                kCheckTimeoutMin, kCheckTimeoutMax);
  // The position is searched for afresh, so it does not matter that the first replacement shifted
  // the text after it.
  put("TIMEOUT", timeout);
  return text;
}

}  // namespace qn::hidctl
