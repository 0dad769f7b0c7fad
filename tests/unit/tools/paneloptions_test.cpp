// qn-frontpanel's command line.
#include "paneloptions.h"

#include <gtest/gtest.h>

namespace qn::panel {
namespace {

// Passes argument lists to ParsePanelOptions and checks either the options it fills in or the
// message it refuses with. The second argument is the socket taken from the environment, handed in
// as text, so the tests need not change any real variable.
TEST(PanelOptionsTest, TakesBoardSocketAddressAndLogInBothForms) {
  const auto r = ParsePanelOptions(
      {"--board", "expander", "--socket=/s", "--address", "unix:path=/b", "--log", "/l"}, "");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.options.board, BoardKind::kExpander);
  EXPECT_EQ(r.options.socket, "/s");
  EXPECT_EQ(r.options.address, "unix:path=/b");
  EXPECT_EQ(r.options.logFile, "/l");
}

TEST(PanelOptionsTest, DefaultsToTheGpioBoardTheSystemBusAndTheEnvironmentsSocket) {
  const auto r = ParsePanelOptions({}, "/env.sock");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.options.board, BoardKind::kGpio);
  EXPECT_EQ(r.options.socket, "/env.sock");
  EXPECT_EQ(r.options.address, "");
  EXPECT_EQ(r.options.logFile, "");
}

TEST(PanelOptionsTest, RefusesWhatItCannotUse) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "no simulator socket"},
      {{"--board", "pi5", "--socket", "/s"}, "--board is gpio or expander, not 'pi5'"},
      {{"--socket"}, "--socket needs a value"},
      {{"--socket="}, "--socket needs a value"},
      {{"--socket", "/s", "--fast"}, "unknown option '--fast'"},
      {{"/s"}, "unknown option '/s'"},
  };
  for (const auto& [args, message] : cases) {
    // The environment's socket is empty here, which leaves the first row without a socket from
    // either source.
    const auto r = ParsePanelOptions(args, "");
    EXPECT_FALSE(r.ok) << message;
    // The message only has to contain the expected text, so wording around it may change.
    EXPECT_NE(r.message.find(message), std::string::npos) << r.message;
  }
  // Help is recognised even though no socket is given.
  EXPECT_TRUE(ParsePanelOptions({"--help"}, "").options.help);
}

}  // namespace
}  // namespace qn::panel
