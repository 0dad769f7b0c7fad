// The engine's fatal paths as child processes: status 1, the printed lines, hardware released.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

using dmatest::SimTest;

// The numbers belong together: 2048 samples of 5 us make the cycle of 10240 us. Tests compare this
// line exactly, so a change to the defaults or the wording has to be made here too.
const std::string kInit =
    "DmaChannel::Init() ch=14, cycle_time_us=10240, step_time_us=5, num_samples=2048\n";
const std::string kDeactivate = "DmaChannel::DeactivateChannel() ch=14\n";

// Splits at newlines and drops whatever follows the last one, so an unfinished last line is not
// returned. Empty lines are kept, which matters for fatal messages that end in a newline of their
// own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// Stdout without the probe's own "ok" replies.
std::string EngineOutput(const std::string& out) {
  std::string kept;
  for (const std::string& line : Lines(out))
    if (line.rfind("ok", 0) != 0)
      kept += line + "\n";
  return kept;
}

struct FatalCase {
  const char* name;
  const char* board;
  std::vector<std::string> commands;
  // Extra setup for the simulator, such as "mbox-fail alloc", or empty when the board profile is
  // enough.
  const char* init;
  std::string out;  // engine lines on stdout
  std::string err;  // the formatted message
};

void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

class FatalPathTest : public SimTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalPathTest, ExitsWithStatus1AndReleasesTheHardware) {
  const FatalCase& c = GetParam();
  const auto r = Run(c.board, c.commands, c.init);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Stdout carries the unformatted message and stderr the formatted one, so the two expectations
  // differ wherever the format has a %m or %d.
  EXPECT_EQ(EngineOutput(r.out), c.out);
  EXPECT_EQ(r.err, c.err);
  // Taken after the child has exited, so whatever is still listed was left behind by it.
  const std::string report = Report();
  EXPECT_EQ(report.find("active=1"), std::string::npos) << "a DMA channel still runs:\n" << report;
  EXPECT_EQ(report.find("mbox-block"), std::string::npos) << "VideoCore memory kept:\n" << report;
  EXPECT_EQ(report.find("mbox-node"), std::string::npos) << "device node left:\n" << report;
}

// Expects the format string as written, with %m not yet expanded. A message that ends in a newline
// is followed by an empty line, because one more newline is added here.
std::string Fatal(const std::string& raw) {
  return "fatal() " + raw + "\nterminate() 0\n";
}

const std::vector<std::string> kChannel = {"channel 14 pwm", "pin 4 0", "pin 5 700"};

// Takes the list by value and extends the copy, so the shared kChannel stays as it is for the
// other cases.
std::vector<std::string> With(std::vector<std::string> commands,
                              const std::vector<std::string>& more) {
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

// Pins 0 to 12, which is one pin more than the ThirteenthPin case expects a channel to have room
// for.
std::vector<std::string> ThirteenPins() {
  std::vector<std::string> c = {"channel 14 pwm"};
  for (int g = 0; g < 13; ++g)
    c.push_back("pin " + std::to_string(g) + " 0");
  return c;
}

const std::string kNoHardware = "dma-pwm: No 'Hardware' record in /proc/cpuinfo\n";
const std::string kNoRevision = "dma-pwm: No 'Revision' record in /proc/cpuinfo\n";
const std::string kChip = "dma-pwm: Cannot parse the hardware name string\n";
const std::string kParse = "dma-pwm: Failed to parse Revision string\n";
const std::string kZero = "dma-pwm: Invalid board Revision\n";
// Printed on stdout without the fatal lines. MailboxIoctlFails expects it three times, and the
// process ends only when the lock is found to have failed.
const std::string kIoctl = "ioctl_set_msg failed, errno 5: Input/output error\n";

// Detection fails before a channel is set up, so these outputs have neither the Init nor the
// DeactivateChannel line. In CpuinfoUnreadable the nofile command uses up the descriptors first,
// which is why the open fails with "Too many open files".
INSTANTIATE_TEST_SUITE_P(
    Detection, FatalPathTest,
    testing::Values(
        FatalCase{
            "NoHardware", "no-hardware", {"channel 14 pwm"}, "", Fatal(kNoHardware), kNoHardware},
        FatalCase{
            "NoRevision", "no-revision", {"channel 14 pwm"}, "", Fatal(kNoRevision), kNoRevision},
        FatalCase{"UnknownChip", "unknown-chip", {"channel 14 pwm"}, "", Fatal(kChip), kChip},
        FatalCase{"BadRevision", "bad-revision", {"channel 14 pwm"}, "", Fatal(kParse), kParse},
        FatalCase{"ZeroRevision", "zero-revision", {"channel 14 pwm"}, "", Fatal(kZero), kZero},
        FatalCase{
            "RevisionWithoutNewline", "revision-no-newline", {"detect"}, "", Fatal(kParse), kParse},
        FatalCase{"CpuinfoUnreadable",
                  "pi3",
                  {"nofile", "detect"},
                  "",
                  Fatal("Unable to open /proc/cpuinfo: %m\n"),
                  "Unable to open /proc/cpuinfo: Too many open files\n"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

// The place of the channel lines shows how far the engine got. Refused memory ends the process
// before Init is printed. A later failure prints the fatal lines first and then deactivates the
// channel. After an explicit stop the deactivation comes before the fatal lines and is not
// repeated. In DevMemUnopenable the descriptors run out only after the mapping and prepare steps,
// so it is init that fails. The width 2049 is one above the 2048 samples of a cycle.
INSTANTIATE_TEST_SUITE_P(
    Channel, FatalPathTest,
    testing::Values(
        FatalCase{"DevMemUnopenable",
                  "pi3",
                  {"map-peripheral 0x3f200000 4096", "prepare 14", "nofile", "init"},
                  "",
                  Fatal("dma-pwm: Failed to open /dev/mem: %m\n"),
                  "dma-pwm: Failed to open /dev/mem: Too many open files\n"},
        FatalCase{"PeripheralOutsideMemory",
                  "pi3",
                  {"detect", "map-peripheral 0xff000000 4096"},
                  "",
                  Fatal("dma-pwm: Failed to map peripheral at 0x%08x: %m\n"),
                  "dma-pwm: Failed to map peripheral at 0xff000000: Invalid argument\n"},
        FatalCase{"AllocRefused",
                  "pi3",
                  {"channel 14 pwm"},
                  "mbox-fail alloc",
                  Fatal("Failed to alloc memory from VideoCore\n"),
                  "Failed to alloc memory from VideoCore\n"},
        FatalCase{"LockRefused",
                  "pi3",
                  {"channel 14 pwm"},
                  "mbox-fail lock",
                  Fatal("Failed to lock memory\n"),
                  "Failed to lock memory\n"},
        FatalCase{"LockAnswersZero",
                  "pi3",
                  {"channel 14 pwm"},
                  "mbox-fail lock0",
                  Fatal("Failed to lock memory\n"),
                  "Failed to lock memory\n"},
        FatalCase{"MailboxIoctlFails",
                  "pi3",
                  {"channel 14 pwm"},
                  "mbox-fail ioctl",
                  kIoctl + kIoctl + kIoctl + Fatal("Failed to lock memory\n"),
                  "Failed to lock memory\n"},
        FatalCase{"ThirteenthPin", "pi3", ThirteenPins(), "",
                  kInit + Fatal("run out of availabel slots") + kDeactivate,
                  "run out of availabel slots"},
        FatalCase{"WidthOutOfRange", "pi4", With({"channel 7 pcm", "pin 4 0"}, {"width 4 2049"}),
                  "",
                  "DmaChannel::Init() ch=7, cycle_time_us=10240, step_time_us=5, "
                  "num_samples=2048\n" +
                      Fatal("width out of range") + "DmaChannel::DeactivateChannel() ch=7\n",
                  "width out of range"},
        FatalCase{"FormattedMessage", "pi3", With(kChannel, {"fatal"}), "",
                  kInit + Fatal("probe %d of %s\n") + kDeactivate, "probe 7 of seven\n"},
        FatalCase{"AfterChannelStopped", "pi3", With(kChannel, {"stop", "fatal"}), "",
                  kInit + kDeactivate + Fatal("probe %d of %s\n"), "probe 7 of seven\n"}),
    [](const testing::TestParamInfo<FatalCase>& i) { return std::string(i.param.name); });

TEST_F(SimTest, NormalExitStopsTheChannelAndGivesTheBlockBack) {
  const auto r = Run("pi3", With(kChannel, {"exit"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(EngineOutput(r.out), kInit + kDeactivate);
  const std::string report = Report();
  // The channel must be listed and inactive. Finding no "active=1" would also be true if the
  // channel had never been used.
  EXPECT_NE(report.find("dma-channel channel=14 active=0"), std::string::npos) << report;
  EXPECT_EQ(report.find("mbox-block"), std::string::npos) << report;
}

TEST_F(SimTest, ChannelDroppedWhileRunningStopsBeforeItsBlockGoesBack) {
  // No pin holds the channel, so dropping the last reference destroys it while the DMA runs.
  auto p = Start("pi3", {"channel 14 pwm", "drop", "hold"});
  AwaitHold(*p, 1);
  // Checked while the child is held and still alive, so it is the drop that stopped the channel
  // and not the cleanup at exit.
  EXPECT_NE(Sim().Ok("dma-status 14").find("active=0"), std::string::npos);
  Release(*p);
  AwaitExit(*p);
  // The deactivation line may appear just once: the exit must not stop the destroyed channel
  // again.
  EXPECT_EQ(EngineOutput(p->Stdout()), kInit + kDeactivate);
  const std::string report = Report();
  EXPECT_EQ(report.find("active=1"), std::string::npos) << "a DMA channel still runs:\n" << report;
  EXPECT_EQ(report.find("mbox-block"), std::string::npos) << report;
}

TEST_F(SimTest, ChannelIsRunningBeforeTheFatalPath) {
  // Guards the fatal cases above: without the release, the report would show these.
  auto p = Start("pi3", With(kChannel, {"hold"}));
  AwaitHold(*p, 1);
  EXPECT_NE(Sim().Ok("dma-status 14").find("active=1"), std::string::npos);
  EXPECT_NE(Sim().Ok("mbox-blocks").find("count=1"), std::string::npos);
  Release(*p);
  AwaitExit(*p);
}

}  // namespace

namespace {

// The VideoCore block cannot be unmapped at exit (its recorded size is 0): the failure is met
// inside exit processing, by a normal exit or by the fatal path's own exit, and must end the
// process there without entering exit() a second time.
struct ExitFailureCase {
  const char* name;
  // The probe command that ends the process, either "exit" or "fatal".
  const char* end;
  int munmapErrors;  // "munmap error" lines: the fatal path meets the failure twice
};

void PrintTo(const ExitFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureInsideExitTest : public SimTest,
                              public testing::WithParamInterface<ExitFailureCase> {};

TEST_P(FailureInsideExitTest, EndsTheProcessWithoutASecondExit) {
  const ExitFailureCase& c = GetParam();
  const auto r = Run("pi3", {"channel 14 pwm", "pin 21 1024", "badsize", c.end});
  // Neither the 0 of a normal exit nor the 1 of the fatal path: the failure met during exit
  // processing decides the status.
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  size_t errors = 0;
  // Counts the error lines by searching again from one character past each hit.
  for (size_t at = r.out.find("munmap error -1\n"); at != std::string::npos;
       at = r.out.find("munmap error -1\n", at + 1))
    ++errors;
  EXPECT_EQ(errors, static_cast<size_t>(c.munmapErrors)) << r.out;
  const std::string report = Report();
  // The newline is part of the search, so a count such as 10 would not pass for 1.
  EXPECT_NE(report.find("process exit-entries=1\n"), std::string::npos) << report;
  // The channel must be stopped even though its memory cannot be unmapped, so stopping must not
  // depend on the unmapping having worked.
  EXPECT_EQ(report.find("active=1"), std::string::npos) << "a DMA channel still runs:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Ends, FailureInsideExitTest,
                         testing::Values(ExitFailureCase{"NormalExit", "exit", 1},
                                         ExitFailureCase{"FatalPath", "fatal", 2}),
                         [](const testing::TestParamInfo<ExitFailureCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
