// /proc/cpuinfo and the device-tree files of every board profile, read as programs read them.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_probe.h"
#include "hwsim_client.h"

namespace qnhwsim {
namespace {

using probe::RunProbe;

// Checks what a program sees in /proc/cpuinfo and the device-tree files under the simulated board
// profiles. Some tests run a probe with QN_HWSIM_BOARD or QN_HWSIM_CPUINFO in its environment and
// compare its output; others open, stat or read the same paths inside the test process, under the
// default profile. Two parameterised suites hold one row of expected contents per profile, and the
// single tests cover defaults, errors, replaced text and file metadata.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty entry, and a last line without one is still returned, which the
  // revision-no-newline profile needs to have its record counted.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Searching backwards from position 0 can match only at the start of a line, so a prefix found
// further along is not counted.
int CountPrefix(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : Lines(text))
    n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Expected records of one profile. The lines are given without a newline, since the test decides
// from endsWithRevision whether one must follow.
struct CpuinfoCase {
  const char* board;
  const char* hardwareLine;  // nullptr: no Hardware record
  const char* revisionLine;  // nullptr: no Revision record
  int processors;
  bool endsWithRevision;  // the Revision line is the last one, with no newline
};

// GoogleTest finds this overload by argument-dependent lookup and prints the board name in place
// of the struct's raw bytes.
void PrintTo(const CpuinfoCase& c, std::ostream* os) {
  *os << c.board;
}

class CpuinfoProfiles : public ::testing::TestWithParam<CpuinfoCase> {};

// Reads the file once through C stdio and once through a C++ stream, requires the same text from
// both, and checks the records on that text.
TEST_P(CpuinfoProfiles, FgetsAndIfstreamSeeTheProfilesRecords) {
  const CpuinfoCase& c = GetParam();
  ProgramResult viaFgets = RunProbe("fgets:/proc/cpuinfo", {{"QN_HWSIM_BOARD", c.board}});
  ProgramResult viaStream = RunProbe("ifstream:/proc/cpuinfo", {{"QN_HWSIM_BOARD", c.board}});
  ASSERT_EQ(viaFgets.status, 0) << viaFgets.err;
  ASSERT_EQ(viaStream.status, 0) << viaStream.err;
  const std::string& text = viaFgets.out;
  EXPECT_EQ(text, viaStream.out);

  EXPECT_EQ(CountPrefix(text, "processor\t: "), c.processors);
  EXPECT_EQ(CountPrefix(text, "Hardware"), c.hardwareLine ? 1 : 0);
  EXPECT_EQ(CountPrefix(text, "Revision"), c.revisionLine ? 1 : 0);
  if (c.hardwareLine) {
    // The added newline makes the value end there, so a longer chip name with the same beginning
    // does not pass.
    EXPECT_NE(text.find(std::string(c.hardwareLine) + "\n"), std::string::npos);
  }
  if (c.revisionLine) {
    std::string line = c.revisionLine;
    if (c.endsWithRevision) {
      // Keeps the subtraction below from wrapping: with a text shorter than the line, substr would
      // get a huge position and throw.
      ASSERT_GE(text.size(), line.size());
      EXPECT_EQ(text.substr(text.size() - line.size()), line);
    } else {
      // Newlines on both sides require a complete line, not a match inside another record.
      EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos);
      EXPECT_EQ(text.back(), '\n');
    }
  }
  EXPECT_EQ(CountPrefix(text, "Serial\t\t: "), 1);
  EXPECT_EQ(CountPrefix(text, "Model\t\t: "), 1);
  // Every line fits a 128-byte line buffer, as on the real boards.
  for (const std::string& line : Lines(text))
    EXPECT_LT(line.size(), 127u) << line;
}

// The rows after the four boards vary the pi3 figures: a record left out, another chip name, a
// revision with a non-hex digit or of zeros, and a text that stops right after the revision. The
// file must deliver even the odd values unchanged.
INSTANTIATE_TEST_SUITE_P(
    Boards, CpuinfoProfiles,
    ::testing::Values(
        CpuinfoCase{"pi0", "Hardware\t: BCM2835", "Revision\t: 900093", 1, false},
        CpuinfoCase{"pi1", "Hardware\t: BCM2708", "Revision\t: 000e", 1, false},
        CpuinfoCase{"pi3", "Hardware\t: BCM2709", "Revision\t: a02082", 4, false},
        CpuinfoCase{"pi4", "Hardware\t: BCM2711", "Revision\t: c03111", 4, false},
        CpuinfoCase{"no-hardware", nullptr, "Revision\t: a02082", 4, false},
        CpuinfoCase{"no-revision", "Hardware\t: BCM2709", nullptr, 4, false},
        CpuinfoCase{"unknown-chip", "Hardware\t: BCM2712", "Revision\t: a02082", 4, false},
        CpuinfoCase{"bad-revision", "Hardware\t: BCM2709", "Revision\t: a0208z", 4, false},
        CpuinfoCase{"zero-revision", "Hardware\t: BCM2709", "Revision\t: 0000", 4, false},
        CpuinfoCase{"revision-no-newline", "Hardware\t: BCM2709", "Revision\t: a02082", 4, true}),
    [](const ::testing::TestParamInfo<CpuinfoCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so no-hardware
      // becomes no_hardware.
      std::string name = info.param.board;
      for (char& ch : name)
        ch = ch == '-' ? '_' : ch;
      return name;
    });

// Expected contents of one board's device tree. The three properties are lowercase hex, two digits
// per byte, compared as text with the probe's output; model is given without its closing NUL.
struct DeviceTreeCase {
  const char* board;
  const char* ranges;
  const char* dmaRanges;
  const char* revision;
  const char* model;
  uint32_t periphBase;  // what the host library derives from ranges
};

void PrintTo(const DeviceTreeCase& c, std::ostream* os) {
  *os << c.board;
}

class DeviceTreeProfiles : public ::testing::TestWithParam<DeviceTreeCase> {};

// Takes the big-endian 32-bit cell at a byte offset out of hex text. Byte 4 starts at digit 8, so
// pi3's ranges give 0x3F000000. An offset past the end makes substr throw, which fails the test.
uint32_t CellAt(const std::string& hex, size_t byteOffset) {
  return static_cast<uint32_t>(std::stoul(hex.substr(byteOffset * 2, 8), nullptr, 16));
}

TEST_P(DeviceTreeProfiles, CellsAndModelAreTheBoardsOwn) {
  const DeviceTreeCase& c = GetParam();
  std::map<std::string, std::string> env{{"QN_HWSIM_BOARD", c.board}};
  ProgramResult ranges = RunProbe("hex:/proc/device-tree/soc/ranges", env);
  ProgramResult dma = RunProbe("hex:/proc/device-tree/soc/dma-ranges", env);
  ProgramResult rev = RunProbe("hex:/proc/device-tree/system/linux,revision", env);
  ProgramResult model = RunProbe("ifstream:/proc/device-tree/model", env);
  EXPECT_EQ(ranges.out, c.ranges);
  EXPECT_EQ(dma.out, c.dmaRanges);
  EXPECT_EQ(rev.out, c.revision);
  // The NUL is added as a one-character string, because a plain "\0" literal would convert to an
  // empty one.
  EXPECT_EQ(model.out, std::string(c.model) + std::string(1, '\0'));

  // The host library's rule: the cell at byte 4, or at byte 8 when that is 0.
  uint32_t base = CellAt(ranges.out, 4);
  // This is the pi4 case: its bytes 4 to 7 are 0 and the base 0xFE000000 follows at byte 8. The
  // other boards have their base at byte 4.
  if (base == 0)
    base = CellAt(ranges.out, 8);
  EXPECT_EQ(base, c.periphBase);
  ProgramResult info = RunProbe("command:board-info", env);
  auto fields = Client::Fields(info.out);
  // The base reported by board-info must agree with the one worked out from the cells; stoul with
  // base 16 accepts a 0x prefix.
  EXPECT_EQ(std::stoul(fields["periph"], nullptr, 16), c.periphBase);
}

// pi0 and pi1 share both range properties, so only revision and model tell them apart. These board
// names have no hyphen and can serve as test names directly.
INSTANTIATE_TEST_SUITE_P(
    Boards, DeviceTreeProfiles,
    ::testing::Values(DeviceTreeCase{"pi0", "7e0000002000000002000000", "400000000000000020000000",
                                     "00900093", "Raspberry Pi Zero Rev 1.3", 0x20000000},
                      DeviceTreeCase{"pi1", "7e0000002000000002000000", "400000000000000020000000",
                                     "0000000e", "Raspberry Pi Model B Rev 2", 0x20000000},
                      DeviceTreeCase{"pi3",
                                     "7e0000003f000000010000004000000040000000"
                                     "00001000",
                                     "c0000000000000003f000000", "00a02082",
                                     "Raspberry Pi 3 Model B Rev 1.2", 0x3F000000},
                      DeviceTreeCase{
                          "pi4",
                          "7e00000000000000fe000000018000007c00000000000000fc00000002000000"
                          "4000000000000000ff80000000800000",
                          "c00000000000000000000000"
                          "40000000",
                          "00c03111", "Raspberry Pi 4 Model B Rev 1.1", 0xFE000000}),
    [](const ::testing::TestParamInfo<DeviceTreeCase>& info) { return info.param.board; });

TEST(BoardFiles, ProfileNamesTheFourBoardsByTheirFigures) {
  struct Expect {
    const char* board;
    const char* fields;
  };
  const Expect expected[] = {
      {"pi0",
       "pi4=0 periph=0x20000000 periph_size=0x02000000 periph_bus=0x7e000000 "
       "vc=0x1c000000 vc_size=0x04000000 plld_mhz=500 osc_mhz=19"},
      {"pi3",
       "pi4=0 periph=0x3f000000 periph_size=0x01000000 periph_bus=0x7e000000 "
       "vc=0x3b000000 vc_size=0x04000000 plld_mhz=500 osc_mhz=19"},
      {"pi4",
       "pi4=1 periph=0xfe000000 periph_size=0x01800000 periph_bus=0x7e000000 "
       "vc=0x3c000000 vc_size=0x04000000 plld_mhz=750 osc_mhz=54"},
  };
  for (const Expect& e : expected) {
    ProgramResult info = RunProbe("command:board-info", {{"QN_HWSIM_BOARD", e.board}});
    // The fields are matched as one run of text, so their order and spacing count as well as their
    // values.
    EXPECT_NE(info.out.find(e.fields), std::string::npos) << e.board << ": " << info.out;
  }
}

TEST(BoardFiles, DefaultProfileIsPi3) {
  ProgramResult info = RunProbe("command:board-info", {{"QN_HWSIM_BOARD", ""}});
  EXPECT_EQ(Client::Fields(info.out)["name"], "pi3");
  // Asks in this process too, as the tests below that use the files directly expect pi3 contents,
  // such as a model of 31 bytes.
  EXPECT_EQ(Client::Fields(RunCommand("board-info"))["name"], "pi3");
}

TEST(BoardFiles, UnknownProfileStopsTheProgramWithAMessage) {
  ProgramResult r = RunProbe("fgets:/proc/cpuinfo", {{"QN_HWSIM_BOARD", "pi9"}});
  EXPECT_NE(r.status, 0);
  // A crash would also give a non-zero status; the message shows that the profile name was the
  // cause.
  EXPECT_NE(r.err.find("unknown board profile 'pi9'"), std::string::npos) << r.err;
}

// Gives each test an empty temporary file of its own, to be named in QN_HWSIM_CPUINFO, and removes
// it afterwards.
class CustomCpuinfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkstemp replaces the X characters in place. Only the path is
    // needed later, so the descriptor is closed at once.
    char name[] = "/tmp/qnhwsim-cpuinfo-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  // The result is ignored because a test may already have removed the file.
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(CustomCpuinfo, FileReplacesTheWholeText) {
  // Unusual case, an unknown key and a missing final newline show that the text is passed on
  // without being parsed or tidied.
  const std::string text = "HARDWARE\t: BCM2711\nrevisionXYZ : 0010\nno newline at the end";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the probe reads it.
  std::ofstream(path_) << text;
  ProgramResult r = RunProbe("fgets:/proc/cpuinfo", {{"QN_HWSIM_CPUINFO", path_}});
  EXPECT_EQ(r.out, text);
  // The device tree still follows the board profile.
  r = RunProbe("hex:/proc/device-tree/system/linux,revision",
               {{"QN_HWSIM_CPUINFO", path_}, {"QN_HWSIM_BOARD", "pi3"}});
  EXPECT_EQ(r.out, "00a02082");
}

TEST_F(CustomCpuinfo, MissingFileMakesCpuinfoUnreadable) {
  unlink(path_.c_str());
  ProgramResult r = RunProbe("fgets:/proc/cpuinfo", {{"QN_HWSIM_CPUINFO", path_}});
  // The reading program sees an ordinary ENOENT, while the error output names the variable that
  // led to it.
  EXPECT_EQ(r.out, "fopen failed: No such file or directory");
  EXPECT_NE(r.err.find("QN_HWSIM_CPUINFO"), std::string::npos);
}

// In this process (profile pi3): what the kernel answers besides the contents.
TEST(BoardFiles, FilesAreReadOnlyAndOtherDeviceTreePathsDoNotExist) {
  errno = 0;
  EXPECT_EQ(open("/proc/cpuinfo", O_WRONLY), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(open("/proc/device-tree/model", O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);

  int fd = open("/proc/cpuinfo", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), -1);
  // Here the open succeeded, so the refusal comes from the descriptor's read-only mode and is
  // EBADF, not EACCES.
  EXPECT_EQ(errno, EBADF);
  close(fd);

  for (const char* path : {"/proc/device-tree/serial-number", "/proc/device-tree/soc/gpio",
                           "/proc/device-tree/system/linux,serial", "/proc/device-tree/modelx"}) {
    // Cleared for each path, so that a value left by the one before cannot satisfy the check. The
    // path modelx begins with an existing one and would expose a lookup that compares prefixes
    // only.
    errno = 0;
    EXPECT_EQ(std::fopen(path, "r"), nullptr) << path;
    EXPECT_EQ(errno, ENOENT) << path;
    struct stat st;
    EXPECT_EQ(stat(path, &st), -1) << path;
    EXPECT_NE(access(path, F_OK), 0) << path;
  }
}

TEST(BoardFiles, StatShowsFilesWithTheirSizesAndTheDirectories) {
  struct stat st;
  ASSERT_EQ(stat("/proc/device-tree/model", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 31);  // "Raspberry Pi 3 Model B Rev 1.2" and its NUL
  // A doubled slash and a "." component must lead to the same file. Its 24 bytes are the 48 hex
  // digits of pi3's ranges.
  ASSERT_EQ(stat("/proc/device-tree//soc/./ranges", &st), 0);
  EXPECT_EQ(st.st_size, 24);
  // On Linux /proc/device-tree is a link to this directory, so both spellings must work. The 4
  // bytes are the single cell 00a02082.
  ASSERT_EQ(stat("/sys/firmware/devicetree/base/system/linux,revision", &st), 0);
  EXPECT_EQ(st.st_size, 4);
  ASSERT_EQ(stat("/proc/device-tree/soc", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat("/proc/cpuinfo", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(access("/proc/cpuinfo", R_OK), 0);
  // Must agree with open, which refuses write access to this file with EACCES.
  EXPECT_NE(access("/proc/cpuinfo", W_OK), 0);
}

TEST(BoardFiles, EveryOpenStartsAtTheBeginning) {
  std::string first = probe::ReadWithFgets("/proc/cpuinfo");
  std::string second = probe::ReadWithIfstream("/proc/cpuinfo");
  // If the read position outlived a close, the second text would come out empty or cut short.
  EXPECT_EQ(first, second);
  // Also rules out two reads that are equal only because both are empty.
  EXPECT_EQ(first.rfind("processor\t: 0\n", 0), 0u);
}

}  // namespace
}  // namespace qnhwsim
