// The command line of qn-frontpanel.
#include "paneloptions.h"

namespace qn::panel {

namespace {

// Carries the text main prints after the program name before it exits with status 2.
OptionsResult Fail(const std::string& message) {
  OptionsResult result;
  result.message = message;
  return result;
}

}  // namespace

// Reads the words from left to right and stops at the first error. A repeated option keeps its
// last value, and --socket replaces the socket from the environment. --help does not end the
// parse, so a later mistake is still reported.
OptionsResult ParsePanelOptions(const std::vector<std::string>& args,
                                const std::string& environmentSocket) {
  PanelOptions options;
  options.socket = environmentSocket;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    std::string value;
    bool hasValue = false;
    const auto eq = word.find('=');
    // Split at the first '=' only, as a value may hold more: --address=unix:path=/run/bus gives
    // the value unix:path=/run/bus. Words without the leading dashes are left whole.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      hasValue = true;
    }
    if (word == "--help" || word == "-h") {
      options.help = true;
      continue;
    }
    // Checked before a value is fetched, so an unknown word does not swallow the next one; the
    // message quotes it as typed.
    if (word != "--board" && word != "--socket" && word != "--address" && word != "--log")
      return Fail("unknown option '" + args[i] + "'");
    if (!hasValue) {
      if (i + 1 >= args.size())
        return Fail(word + " needs a value");
      // The next word is taken whatever it looks like: in "--log --help" the log file is named
      // --help.
      value = args[++i];
    }
    // Covers both "--log=" and a separate empty argument.
    if (value.empty())
      return Fail(word + " needs a value");
    if (word == "--board") {
      if (value == "gpio")
        options.board = BoardKind::kGpio;
      else if (value == "expander")
        options.board = BoardKind::kExpander;
      else
        return Fail("--board is gpio or expander, not '" + value + "'");
    } else if (word == "--socket") {
      options.socket = value;
    } else if (word == "--address") {
      options.address = value;
    } else {
      // The check above admits four names, so only --log is left here; a new option needs a branch
      // of its own.
      options.logFile = value;
    }
  }
  // Tested after the loop, when the environment and --socket have both had their say; help needs
  // no simulator.
  if (!options.help && options.socket.empty())
    return Fail("no simulator socket: give --socket PATH or set QN_HWSIM_SOCKET");
  OptionsResult result;
  result.ok = true;
  result.options = options;
  return result;
}

// Limits and defaults are written out by hand: the 200 ms here repeats kTapMs in panel.cpp, so a
// change there has to be made here too.
std::string PanelHelpText() {
  return "Usage: qn-frontpanel [--board gpio|expander] [--socket PATH] [--address ADDRESS]\n"
         "                     [--log FILE]\n"
         "A live front panel for the HID daemon running under the hardware simulator: the LED\n"
         "colour as the simulator measures it beside the last request the daemon took (when\n"
         "the bus lets the panel monitor it), keys that press, hold and release the buttons\n"
         "(and plug the headphone jack on the expander board), and the bus signals as they\n"
         "arrive. It needs a terminal of 78 x 18 (78 x 20 on the expander board).\n"
         "tools/frontpanel/run-panel starts the bus, the daemon and this panel at once.\n"
         "\n"
         "  --board gpio|expander  which board the daemon drives (default gpio)\n"
         "  --socket PATH          the simulator's control socket (default $QN_HWSIM_SOCKET)\n"
         "  --address ADDRESS      the bus the daemon is on (default the system bus)\n"
         "  --log FILE             the daemon's log; its last lines are shown\n"
         "\n"
         "Keys: a button's letter taps it (down for 200 ms), the upper-case letter holds it\n"
         "down until pressed again (a long press needs 5 s, 6 s on the expander board), space\n"
         "lets go of every button, j plugs the jack in or out, q or Ctrl-C quits (status 0).\n";
}

}  // namespace qn::panel
