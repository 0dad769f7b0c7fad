// The simulated /dev/i2c-1 seen through i2c-dev calls: registers, addressing, pins, ioctls and
// faults.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <thread>

#include "i2c_expander_fixture.h"

namespace qnhwsim::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Probes the node by path alone, without opening it. The stat() check is an ASSERT because the
// lines after it read the structure it fills.
TEST(I2cDeviceNode, IsCharacterDevice89Minor1) {
  struct stat st {};
  ASSERT_EQ(::stat("/dev/i2c-1", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(major(st.st_rdev), 89u);
  EXPECT_EQ(minor(st.st_rdev), 1u);
  EXPECT_EQ(::access("/dev/i2c-1", R_OK | W_OK), 0);
}

TEST(I2cDeviceNode, DescriptorsAreCountedUntilClosed) {
  // The count is compared with this starting value, not with zero, so descriptors already open in
  // the process do not matter.
  const unsigned long before = std::stoul(Client::Fields(RunCommand("i2c-stats"))["open"]);
  const int a = ::open("/dev/i2c-1", O_RDWR);
  const int b = ::open("/dev/i2c-1", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::stoul(Client::Fields(RunCommand("i2c-stats"))["open"]), before + 2);
  ::close(a);
  ::close(b);
  EXPECT_EQ(std::stoul(Client::Fields(RunCommand("i2c-stats"))["open"]), before);
}

TEST_F(ExpanderTest, PowerOnRegistersReadAsTheDataSheetSays) {
  // 0x16 is one past OLATB, so the block spans the whole BANK 0 map, 0x00 to 0x15. The GPIO
  // registers belong to the zeros only because the fixture leaves the pins floating and the reset
  // turns the pull-ups off.
  Bytes expected(0x16, 0x00);
  expected[kIodirA] = 0xFF;
  expected[kIodirB] = 0xFF;
  EXPECT_EQ(ReadBlock(kIodirA, 0x16), expected);
}

TEST_F(ExpanderTest, SequentialAccessAdvancesAndWrapsAfterOlatB) {
  // The first byte sets the register pointer to 0x14. Then 0x11 goes to OLATA, 0x22 to OLATB
  // (0x15), and 0x33 wraps round to IODIRA (0x00). The block read below takes the same path, and
  // IODIRB still at 0xFF shows that the write ended there.
  uint8_t write[] = {kOlatA, 0x11, 0x22, 0x33};
  ASSERT_EQ(::write(fd_, write, sizeof write), static_cast<ssize_t>(sizeof write));
  EXPECT_EQ(ReadBlock(kOlatA, 3), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(ReadReg(kIodirA), 0x33);
  EXPECT_EQ(ReadReg(kIodirB), 0xFF);
}

TEST_F(ExpanderTest, ByteModeTogglesWithinTheRegisterPair) {
  MustWrite(kIocon, kSeqop);
  // With SEQOP set the pointer flips between 0x02 and 0x03: IPOLA takes 0x01, IPOLB 0x02, then
  // IPOLA again 0x03. A pointer that kept advancing would put the 0x03 into GPINTENA at 0x04,
  // which the last check rules out.
  uint8_t write[] = {kIpolA, 0x01, 0x02, 0x03};
  ASSERT_EQ(::write(fd_, write, sizeof write), static_cast<ssize_t>(sizeof write));
  EXPECT_EQ(ReadBlock(kIpolA, 4), (Bytes{0x03, 0x02, 0x03, 0x02}));
  EXPECT_EQ(Field("mcp-regs", "GPINTENA"), 0u);
}

TEST_F(ExpanderTest, IoconAnswersAtBothAddressesWithoutBitZero) {
  // Writes 0x45 through the second address; both addresses must then read 0x44, with bit 0
  // dropped.
  MustWrite(kIoconAlias, kMirror | kOdr | 0x01);
  EXPECT_EQ(ReadReg(kIocon), kMirror | kOdr);
  EXPECT_EQ(ReadReg(kIoconAlias), kMirror | kOdr);
}

TEST_F(ExpanderTest, ReadOnlyRegistersIgnoreWrites) {
  MustWrite(kIntfA, 0xFF);
  MustWrite(kIntcapB, 0xFF);
  EXPECT_EQ(ReadPair(kIntfA), 0u);
  EXPECT_EQ(ReadPair(kIntcapA), 0u);
}

TEST_F(ExpanderTest, AddressesBeyondTheMapReadZeroAndKeepNothing) {
  // 0x16 is the first address after OLATB, so this also checks the edge of the map.
  MustWrite(0x16, 0x5A);
  MustWrite(0x7F, 0x5A);
  EXPECT_EQ(ReadReg(0x16), 0u);
  EXPECT_EQ(ReadReg(0x7F), 0u);
}

TEST_F(ExpanderTest, BankOneGroupsRegistersPerPort) {
  Ok("mcp-input A 0x5a");
  Ok("mcp-input B 0xc3");
  // The new layout applies from the next transfer on, so the Reg constants name the wrong
  // registers until BANK is cleared again. The test uses literal addresses in between.
  MustWrite(kIocon, kBank);
  // BANK 1: port A's registers at 0x00..0x0A, port B's at 0x10..0x1A.
  EXPECT_EQ(ReadReg(0x09), 0x5A);   // GPIOA
  EXPECT_EQ(ReadReg(0x19), 0xC3);   // GPIOB
  EXPECT_EQ(ReadReg(0x05), kBank);  // IOCON
  EXPECT_EQ(ReadReg(0x15), kBank);
  // Sequential reads skip from the end of port A's block to port B's.
  EXPECT_EQ(ReadBlock(0x09, 3), (Bytes{0x5A, 0x00, 0xFF}));
  // The latch is written through its BANK 1 address and read back at 0x14 after the switch back,
  // which shows that the layout changes only addresses, not contents.
  MustWrite(0x0A, 0x0F);  // OLATA
  EXPECT_EQ(Field("mcp-output", "olat"), 0x0Fu);
  // In this layout 0x15 is IOCON; in BANK 0 the same address is OLATB. This write therefore only
  // works while BANK is still set.
  MustWrite(0x15, 0x00);  // back to BANK 0
  EXPECT_EQ(ReadReg(kGpioB), 0xC3);
  EXPECT_EQ(ReadReg(kOlatA), 0x0F);
}

TEST_F(ExpanderTest, ByteReadsContinueFromThePointer) {
  Ok("mcp-input A 0x12");
  Ok("mcp-input B 0x34");
  // A byte write carries its one byte in the command field, so it needs no data pointer. The
  // expander takes that byte as the register address.
  i2c_smbus_ioctl_data setPointer{I2C_SMBUS_WRITE, kGpioA, I2C_SMBUS_BYTE, nullptr};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &setPointer), 0);
  i2c_smbus_data data{};
  // A byte read names no register: it returns GPIOA, where the pointer stands, and moves the
  // pointer on. The plain read() after it must then return GPIOB, so both interfaces share one
  // pointer.
  i2c_smbus_ioctl_data readByte{I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &readByte), 0);
  EXPECT_EQ(data.byte, 0x12);
  uint8_t next = 0;
  ASSERT_EQ(::read(fd_, &next, 1), 1);
  EXPECT_EQ(next, 0x34);
}

TEST_F(ExpanderTest, SmbusTransferSizesMoveTheRightBytes) {
  i2c_smbus_data data{};
  // Words travel low byte first: 0x0FFF puts 0xFF into IODIRA and 0x0F into IODIRB.
  data.word = 0x0FFF;
  i2c_smbus_ioctl_data writeWord{I2C_SMBUS_WRITE, kIodirA, I2C_SMBUS_WORD_DATA, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &writeWord), 0);
  EXPECT_EQ(ReadPair(kIodirA), 0x0FFFu);

  data = {};
  // block[0] holds the length and the data starts at block[1]. 0xA0 reaches OLATA and 0x0B OLATB,
  // which reads as 0x0BA0 with port B in the high byte.
  data.block[0] = 2;
  data.block[1] = 0xA0;
  data.block[2] = 0x0B;
  i2c_smbus_ioctl_data writeBlock{I2C_SMBUS_WRITE, kOlatA, I2C_SMBUS_I2C_BLOCK_DATA, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &writeBlock), 0);
  EXPECT_EQ(Field("mcp-output", "olat"), 0x0BA0u);

  data = {};
  // For a read, block[0] is the number of bytes wanted. Four bytes from IODIRA cover both
  // direction registers, as set by the word write above, and both IPOL registers, still zero.
  data.block[0] = 4;
  i2c_smbus_ioctl_data readBlock{I2C_SMBUS_READ, kIodirA, I2C_SMBUS_I2C_BLOCK_DATA, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &readBlock), 0);
  EXPECT_EQ(Bytes(data.block + 1, data.block + 5), (Bytes{0xFF, 0x0F, 0x00, 0x00}));

  data = {};
  i2c_smbus_ioctl_data readWord{I2C_SMBUS_READ, kOlatA, I2C_SMBUS_WORD_DATA, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &readWord), 0);
  EXPECT_EQ(data.word, 0x0BA0);

  // A process call writes the word, then reads the two registers after it.
  data = {};
  data.word = 0x8001;
  i2c_smbus_ioctl_data procCall{I2C_SMBUS_WRITE, kIpolA, I2C_SMBUS_PROC_CALL, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &procCall), 0);
  EXPECT_EQ(ReadPair(kIpolA), 0x8001u);
  EXPECT_EQ(data.word, 0x0000);  // GPINTENA, GPINTENB

  // A quick transfer has no data bytes, so a null pointer is accepted here.
  i2c_smbus_ioctl_data quick{I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr};
  EXPECT_EQ(::ioctl(fd_, I2C_SMBUS, &quick), 0);
}

// Pin levels through IODIR, GPPU, IPOL and OLAT, read back from GPIOA.
struct PinCase {
  const char* name;
  uint8_t iodir;
  uint8_t gppu;
  uint8_t ipol;
  uint8_t olat;
  // Control commands that set the pins from outside, run after the registers are written.
  std::vector<std::string> drive;
  uint8_t gpio;    // GPIOA as read
  uint8_t levels;  // pin levels on port A
};
// Lets GoogleTest print the case by its name instead of dumping the bytes of the struct.
void PrintTo(const PinCase& c, std::ostream* out) {
  *out << c.name;
}

class ExpanderPinTest : public ExpanderTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(ExpanderPinTest, GpioReadsPinsThroughPolarityAndDirection) {
  const PinCase& c = GetParam();
  MustWrite(kOlatA, c.olat);
  MustWrite(kGppuA, c.gppu);
  MustWrite(kIpolA, c.ipol);
  // Direction is written last, so a pin that becomes an output already has its latch value.
  MustWrite(kIodirA, c.iodir);
  for (const std::string& line : c.drive) {
    Ok(line);
  }
  EXPECT_EQ(ReadReg(kGpioA), c.gpio);
  // The masks drop port B, which the commands report in the high byte.
  EXPECT_EQ(Field("mcp-output", "pins") & 0xFF, c.levels);
  // "levels" covers output pins only. With IODIR 0x0F and pin levels 0xAF, the input half is
  // masked off and 0xA0 remains. The cast cuts ~iodir, which is widened to int, back to one byte.
  EXPECT_EQ(Field("mcp-output", "levels") & 0xFF, c.levels & static_cast<uint8_t>(~c.iodir));
}

// Pressing button 3 clears bit 3 of a pulled-up port: the pins are at 0xF7, and GPIOA reads 0xF7,
// or 0x08 once IPOL inverts it. In the output case the low four pins are inputs driven high and
// inverted to 0, while the high four show OLAT uninverted, so GPIOA reads 0xA0 though the pins are
// at 0xAF. Test names come from the case names, so these must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderPinTest,
    ::testing::Values(
        PinCase{"FloatingWithoutPullUpReadsLow", 0xFF, 0x00, 0x00, 0x00, {}, 0x00, 0x00},
        PinCase{"FloatingWithPullUpReadsHigh", 0xFF, 0xFF, 0x00, 0x00, {}, 0xFF, 0xFF},
        PinCase{
            "PressedButtonGroundsItsPin", 0xFF, 0xFF, 0x00, 0x00, {"mcp-press 3 1"}, 0xF7, 0xF7},
        PinCase{
            "PolarityMakesAPressReadOne", 0xFF, 0xFF, 0xFF, 0x00, {"mcp-press 3 1"}, 0x08, 0xF7},
        PinCase{"ReleasedButtonFloatsAgain",
                0xFF,
                0xFF,
                0xFF,
                0x00,
                {"mcp-press 3 1", "mcp-press 3 0"},
                0x00,
                0xFF},
        PinCase{"DrivenPinsOverridePullUps",
                0xFF,
                0xFF,
                0x00,
                0x00,
                {"mcp-pin 0 0", "mcp-pin 1 1", "mcp-pin 2 z"},
                0xFE,
                0xFE},
        PinCase{"OutputsShowOlatAndIgnorePolarity",
                0x0F,
                0x00,
                0xFF,
                0xA0,
                {"mcp-input A 0x0f"},
                0xA0,
                0xAF},
        PinCase{
            "PortWideDriveSetsEveryPin", 0xFF, 0x00, 0x00, 0x00, {"mcp-input A 0x5a"}, 0x5A, 0x5A}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

TEST_F(ExpanderTest, WritingGpioSetsTheOutputLatch) {
  MustWrite(kIodirB, 0x0F);
  // GPIOB is written, but the value lands in OLATB. Only pins 4 to 7 are outputs, so the outputs
  // mask is 0xF000 and the levels are 0x7000.
  MustWrite(kGpioB, 0x70);
  EXPECT_EQ(ReadReg(kOlatB), 0x70);
  EXPECT_EQ(Field("mcp-output", "outputs"), 0xF000u);
  EXPECT_EQ(Field("mcp-output", "levels"), 0x7000u);
}

TEST_F(ExpanderTest, ResetRestoresPowerOnValuesButKeepsTheWiring) {
  MustWrite(kIodirA, 0x00);
  MustWrite(kGppuA, 0xFF);
  // This level comes from outside the chip, so it outlasts the reset. GPIOA reads 0x81 afterwards
  // because the reset also turns the port back into inputs.
  Ok("mcp-input A 0x81");
  Ok("mcp-reset");
  EXPECT_EQ(ReadReg(kIodirA), 0xFF);
  EXPECT_EQ(ReadReg(kGppuA), 0x00);
  EXPECT_EQ(ReadReg(kGpioA), 0x81);
}

// i2c-dev requests the kernel refuses, and what it answers.
struct IoctlCase {
  // One refused request. The request field decides which others count: I2C_SMBUS uses direction,
  // size and blockLength, the rest use value.
  const char* name;
  unsigned long request;
  unsigned long value;  // argument of the value requests (I2C_SLAVE...)
  uint8_t direction;    // I2C_SMBUS only: read_write, size and block[0]
  uint32_t size;
  uint8_t blockLength;
  int error;
};
void PrintTo(const IoctlCase& c, std::ostream* out) {
  *out << c.name;
}

class ExpanderIoctlTest : public ExpanderTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(ExpanderIoctlTest, RefusedAsTheKernelRefusesIt) {
  const IoctlCase& c = GetParam();
  int result = 0;
  if (c.request == I2C_SMBUS) {
    i2c_smbus_data data{};
    data.block[0] = c.blockLength;
    i2c_smbus_ioctl_data request{c.direction, kOlatA, c.size, &data};
    result = ::ioctl(fd_, I2C_SMBUS, &request);
  } else {
    result = ::ioctl(fd_, c.request, c.value);
  }
  EXPECT_EQ(result, -1);
  // errno has to be compared before the register reads below, since their ioctl calls may
  // overwrite it.
  EXPECT_EQ(errno, c.error);
  EXPECT_EQ(ReadPair(kIodirA), 0xFFFFu) << "a refused request changed the chip";
  EXPECT_EQ(ReadPair(kOlatA), 0x0000u) << "a refused request changed the chip";
}

constexpr uint8_t kRead = I2C_SMBUS_READ;
constexpr uint8_t kWrite = I2C_SMBUS_WRITE;

// The limits are tested just past their edge: 0x80 is the first address beyond seven bits, and 33
// is one more than the 32 bytes an SMBus block may hold. 0x3FF would fit ten-bit addressing but is
// refused even when forced. EINVAL marks a malformed request, EOPNOTSUPP a well-formed one that
// this adapter does not offer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderIoctlTest,
    ::testing::Values(
        IoctlCase{"AddressAboveSevenBits", I2C_SLAVE, 0x80, 0, 0, 0, EINVAL},
        IoctlCase{"ForcedAddressAboveSevenBits", I2C_SLAVE_FORCE, 0x3FF, 0, 0, 0, EINVAL},
        IoctlCase{"TenBitAddressing", I2C_TENBIT, 1, 0, 0, 0, EOPNOTSUPP},
        IoctlCase{"PacketErrorChecking", I2C_PEC, 1, 0, 0, 0, EOPNOTSUPP},
        IoctlCase{"UnknownRequest", 0x07FF, 0, 0, 0, 0, ENOTTY},
        IoctlCase{"UnknownSmbusSize", I2C_SMBUS, 0, kWrite, 99, 0, EINVAL},
        IoctlCase{"BadDirection", I2C_SMBUS, 0, 7, I2C_SMBUS_BYTE_DATA, 0, EINVAL},
        IoctlCase{"EmptyI2cBlock", I2C_SMBUS, 0, kWrite, I2C_SMBUS_I2C_BLOCK_DATA, 0, EINVAL},
        IoctlCase{"OversizedI2cBlock", I2C_SMBUS, 0, kWrite, I2C_SMBUS_I2C_BLOCK_DATA, 33, EINVAL},
        IoctlCase{"OversizedSmbusBlock", I2C_SMBUS, 0, kWrite, I2C_SMBUS_BLOCK_DATA, 33, EINVAL},
        IoctlCase{"SmbusBlockRead", I2C_SMBUS, 0, kRead, I2C_SMBUS_BLOCK_DATA, 4, EOPNOTSUPP},
        IoctlCase{"BlockProcessCall", I2C_SMBUS, 0, kWrite, I2C_SMBUS_BLOCK_PROC_CALL, 1,
                  EOPNOTSUPP}),
    [](const ::testing::TestParamInfo<IoctlCase>& info) { return std::string(info.param.name); });

TEST_F(ExpanderTest, SmbusRequestWithoutDataIsRefused) {
  // A byte-data read needs somewhere to put its result, unlike the quick transfer and the byte
  // write, which accept a null pointer.
  i2c_smbus_ioctl_data request{I2C_SMBUS_READ, kGpioA, I2C_SMBUS_BYTE_DATA, nullptr};
  EXPECT_EQ(::ioctl(fd_, I2C_SMBUS, &request), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(ExpanderTest, FunctionsOfferPlainI2cAndTheEmulatedSmbus) {
  unsigned long funcs = 0;
  ASSERT_EQ(::ioctl(fd_, I2C_FUNCS, &funcs), 0);
  for (unsigned long needed :
       {I2C_FUNC_I2C, I2C_FUNC_SMBUS_QUICK, I2C_FUNC_SMBUS_BYTE, I2C_FUNC_SMBUS_BYTE_DATA,
        I2C_FUNC_SMBUS_WORD_DATA, I2C_FUNC_SMBUS_I2C_BLOCK}) {
    // Several of these constants combine a read and a write bit, so the test compares with the
    // full mask; a non-zero result could mean only half the support.
    EXPECT_EQ(funcs & needed, needed) << std::hex << needed;
  }
  // The functions reported as absent match the requests refused above: ten-bit addressing, SMBus
  // block reads and packet error checking.
  EXPECT_EQ(funcs & (I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_READ_BLOCK_DATA | I2C_FUNC_SMBUS_PEC),
            0u);
}

TEST_F(ExpanderTest, CombinedTransferLimits) {
  uint8_t reg = kGpioA;
  // One message more than the limit allows. The same array serves all three calls, which differ
  // only in the count they pass. Each message writes just a register address, so the accepted call
  // changes no register.
  std::vector<i2c_msg> msgs(I2C_RDWR_IOCTL_MAX_MSGS + 1, i2c_msg{kExpander, 0, 1, &reg});
  i2c_rdwr_ioctl_data tooMany{msgs.data(), static_cast<uint32_t>(msgs.size())};
  EXPECT_EQ(::ioctl(fd_, I2C_RDWR, &tooMany), -1);
  EXPECT_EQ(errno, EINVAL);
  i2c_rdwr_ioctl_data none{msgs.data(), 0};
  EXPECT_EQ(::ioctl(fd_, I2C_RDWR, &none), -1);
  EXPECT_EQ(errno, EINVAL);
  i2c_rdwr_ioctl_data most{msgs.data(), I2C_RDWR_IOCTL_MAX_MSGS};
  // On success I2C_RDWR returns the number of messages done, not zero.
  EXPECT_EQ(::ioctl(fd_, I2C_RDWR, &most), static_cast<int>(I2C_RDWR_IOCTL_MAX_MSGS));
}

TEST_F(ExpanderTest, OtherAddressesAreNotAcknowledged) {
  uint8_t reg = kGpioA;
  uint8_t value = 0;
  // The first segment reaches the expander; the second finds nobody at 0x21.
  uint8_t write[] = {kOlatA, 0x42};
  // A combined transfer is not undone when a later segment fails: the call returns -1, yet OLATA
  // keeps the 0x42 from the first one.
  i2c_msg msgs[2] = {{kExpander, 0, 2, write}, {0x21, I2C_M_RD, 1, &value}};
  i2c_rdwr_ioctl_data request{msgs, 2};
  EXPECT_EQ(::ioctl(fd_, I2C_RDWR, &request), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(ReadReg(kOlatA), 0x42);

  // I2C_SLAVE sets the address for SMBus requests and plain read() and write() on this descriptor.
  // Combined transfers carry an address in each message, so ReadReg still talks to the expander
  // whatever is set here.
  ASSERT_EQ(::ioctl(fd_, I2C_SLAVE, 0x21UL), 0);
  EXPECT_EQ(WriteReg(kOlatA, 0x00), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(::write(fd_, &reg, 1), -1);
  EXPECT_EQ(errno, ENXIO);
  ASSERT_EQ(::ioctl(fd_, I2C_SLAVE_FORCE, 0x20UL), 0);
  EXPECT_EQ(ReadReg(kOlatA), 0x42);
}

// Every way of transferring, for the fault tests: true when it succeeded,
// otherwise errno is set.
bool TransferBy(int fd, int way) {
  // Way 2 sends both bytes and so sets OLATA to 0x00. Way 1 sends only the first, as a register
  // address, and reads into the second.
  uint8_t bytes[2] = {kOlatA, 0x00};
  switch (way) {
    case 0: {
      i2c_smbus_data data{};
      i2c_smbus_ioctl_data request{I2C_SMBUS_READ, kGpioA, I2C_SMBUS_BYTE_DATA, &data};
      return ::ioctl(fd, I2C_SMBUS, &request) == 0;
    }
    case 1: {
      i2c_msg msgs[2] = {{kExpander, 0, 1, bytes}, {kExpander, I2C_M_RD, 1, bytes + 1}};
      i2c_rdwr_ioctl_data request{msgs, 2};
      // Both messages must complete; any other count is a failure.
      return ::ioctl(fd, I2C_RDWR, &request) == 2;
    }
    case 2:
      return ::write(fd, bytes, 2) == 2;
    // A bare read continues from wherever the register pointer was left, so its value depends on
    // earlier transfers.
    default:
      return ::read(fd, bytes, 1) == 1;
  }
}
// Must equal the number of ways in TransferBy. A larger value would only repeat the read in the
// default branch.
constexpr int kWays = 4;

TEST_F(ExpanderTest, MissingDeviceFailsEveryTransferUntilRecovery) {
  Ok("i2c-fault nodevice");
  for (int way = 0; way < kWays; ++way) {
    // Cleared first, so that an errno left by the previous way cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(TransferBy(fd_, way)) << "way " << way;
    EXPECT_EQ(errno, ENXIO) << "way " << way;
  }
  Ok("i2c-fault none");
  for (int way = 0; way < kWays; ++way) {
    EXPECT_TRUE(TransferBy(fd_, way)) << "way " << way << " errno " << errno;
  }
}

TEST_F(ExpanderTest, ErrorsFromAGivenTransferOn) {
  const unsigned long failedBefore = Field("i2c-stats", "failed");
  // The number is how many transfers still succeed: two writes pass, and from the third on each
  // one fails until the fault is removed.
  Ok("i2c-fault errors-from 2");
  EXPECT_EQ(WriteReg(kOlatA, 0x01), 0);
  EXPECT_EQ(WriteReg(kOlatA, 0x02), 0);
  for (int way = 0; way < kWays; ++way) {
    errno = 0;
    EXPECT_FALSE(TransferBy(fd_, way)) << "way " << way;
    EXPECT_EQ(errno, EIO) << "way " << way;
  }
  EXPECT_EQ(WriteReg(kOlatA, 0x03), -1);
  // Four ways and one register write make five failures, so the combined transfer with its two
  // messages counts once.
  EXPECT_EQ(Field("i2c-stats", "failed"), failedBefore + kWays + 1);
  Ok("i2c-fault none");
  // The failed attempts would have left 0x00 (way 2) or 0x03 in OLATA, so 0x02 shows that the last
  // good write stands.
  EXPECT_EQ(ReadReg(kOlatA), 0x02) << "a failed transfer reached the chip";
}

TEST_F(ExpanderTest, ErrorsFromZeroFailTheNextTransfer) {
  // The lower edge of the range: no transfer is let through. The fault is still set when the test
  // ends, and the fixture's SetUp clears it for the next one.
  Ok("i2c-fault errors-from 0");
  EXPECT_EQ(WriteReg(kOlatA, 0x01), -1);
  EXPECT_EQ(errno, EIO);
}

TEST_F(ExpanderTest, MissingBusHidesTheNodeAndFailsOpenDescriptors) {
  Ok("i2c-fault nobus");
  struct stat st {};
  EXPECT_EQ(::stat("/dev/i2c-1", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::open("/dev/i2c-1", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  // fd_ was opened before the bus went away. It stays open but fails with ENODEV, not the ENXIO of
  // a missing chip, and works again after recovery without being reopened.
  EXPECT_EQ(WriteReg(kOlatA, 0x01), -1);
  EXPECT_EQ(errno, ENODEV);
  Ok("i2c-fault none");
  EXPECT_EQ(::stat("/dev/i2c-1", &st), 0);
  EXPECT_EQ(WriteReg(kOlatA, 0x01), 0);
}

TEST(I2cCommands, MalformedCommandsAreRefused) {
  // Covers missing and surplus arguments, unknown words, trailing characters and values just out
  // of range: pin 16 after 0 to 15, 0x100 after one byte, a read count of 0. For mcp-press and
  // mcp-pin, one bad pair or half a pair makes the whole line an error, even after a valid pair.
  for (const char* line : {"i2c-fault",
                           "i2c-fault sometimes",
                           "i2c-fault errors-from",
                           "i2c-fault errors-from -1",
                           "i2c-fault errors-from 1x",
                           "mcp-press 16 1",
                           "mcp-press 3 2",
                           "mcp-press x 1",
                           "mcp-press 3 1 4",
                           "mcp-press 3 1 4 2",
                           "mcp-pin 3 1 4 1",
                           "mcp-pin 3 h",
                           "mcp-input C 1",
                           "mcp-input A 0x100",
                           "mcp-input A",
                           "mcp-frobnicate",
                           "mcp-write 0x14",
                           "mcp-write 0x14 0x100",
                           "mcp-read",
                           "mcp-read 0x12 0",
                           "mcp-read 0x12 1 2"}) {
    const std::string reply = RunCommand(line);
    EXPECT_EQ(reply.rfind("error", 0), 0u) << line << " -> " << reply;
  }
}

TEST_F(ExpanderTest, ControlSideReadsAndWritesActLikeTheBusMaster) {
  // Only control commands run between this reading and the last one, so any difference would come
  // from them.
  const unsigned long transfers = Field("i2c-stats", "transfers");
  // Several values go to consecutive registers, as on the bus: 0x11 to OLATA and 0x22 to OLATB.
  Ok("mcp-write 0x14 0x11 0x22");
  EXPECT_EQ(Field("mcp-output", "olat"), 0x2211u);
  Ok("mcp-write 0x0c 0xff");
  Ok("mcp-write 0x04 0x01");
  Ok("mcp-press 0 1");
  EXPECT_EQ(Field("mcp-int", "inta"), 0u);
  // Reads INTFA, INTFB, INTCAPA and INTCAPB. Pin 0 raised the flag 0x01, and the capture 0xfe
  // shows the pulled-up port with that pin at ground. "value" repeats the first byte.
  const auto fields = Ok("mcp-read 0x0e 4");
  EXPECT_EQ(fields.at("value"), "0x01");
  EXPECT_EQ(fields.at("bytes"), "0x01,0x00,0xfe,0x00");
  EXPECT_EQ(Field("mcp-int", "inta"), 1u) << "reading INTCAPA clears";
  EXPECT_EQ(Field("i2c-stats", "transfers"), transfers) << "control access is not bus traffic";
}

// Pairs of one mcp-press apply in order: the second change on the pending port is not recorded.
TEST_F(ExpanderTest, ABurstOfPressesLosesTheChangesWhileTheInterruptIsPending) {
  Ok("mcp-write 0x0c 0xff");  // GPPUA
  Ok("mcp-write 0x04 0x03");  // GPINTENA: pins 0 and 1
  // Pin 1 goes first and raises the interrupt, so the capture is 0xfd, taken before pin 0 changed.
  // The live GPIOA value has both pins low, 0xfc.
  Ok("mcp-press 1 1 0 1");
  const auto fields = Ok("mcp-read 0x0e 6");
  // INTFA: pin 1 alone; INTCAPA: pin 1 low; GPIOA: pins 0 and 1 low.
  EXPECT_EQ(fields.at("bytes"), "0x02,0x00,0xfd,0x00,0xfc,0x00");
  // The read passed INTCAPA and GPIOA, which clears the interrupt. The line goes back to its idle
  // high level, so the lost change on pin 0 is not raised afterwards.
  EXPECT_EQ(Field("mcp-int", "inta"), 1u);
}

TEST(I2cCommands, OtherModelsCommandsAreNotClaimed) {
  // The name differs from a real command by one letter in its prefix, so a loose prefix match
  // would claim it.
  EXPECT_EQ(RunCommand("i2cx-stats").rfind("error unknown command", 0), 0u);
}

TEST_F(ExpanderTest, ConcurrentMastersAndControlKeepEveryTransfer) {
  MustWrite(kIodirB, 0x00);
  // Taken after the register write above, so that write is not part of the count.
  const unsigned long before = Field("i2c-stats", "transfers");
  constexpr int kThreads = 3;
  constexpr int kRounds = 300;
  std::vector<std::thread> masters;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread opens its own descriptor and sets the address on it. An ASSERT that fails in
    // here ends only this thread's function, not the test.
    masters.emplace_back([t] {
      const int fd = ::open("/dev/i2c-1", O_RDWR);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(kExpander)), 0);
      for (int i = 0; i < kRounds; ++i) {
        // Register address and value go out in one write(), so another master cannot move the
        // pointer between them. TransferBy writes only OLATA, so OLATB receives nothing but thread
        // numbers.
        uint8_t bytes[2] = {kOlatB, static_cast<uint8_t>(t)};
        ASSERT_EQ(::write(fd, bytes, 2), 2);
        ASSERT_TRUE(TransferBy(fd, i % kWays));
      }
      ::close(fd);
    });
  }
  // Meanwhile the test thread changes pins and reads the interrupt state through the control side,
  // which adds nothing to the transfer count.
  for (int i = 0; i < kRounds; ++i) {
    RunCommand(i % 2 == 0 ? "mcp-press 1 1" : "mcp-press 1 0");
    RunCommand("mcp-int");
  }
  for (std::thread& master : masters) {
    master.join();
  }
  // Each round makes two transfers, so 3 threads of 300 rounds add 1800. A lost or doubled
  // transfer would show here.
  EXPECT_EQ(Field("i2c-stats", "transfers"), before + 2u * kThreads * kRounds);
  // Which thread wrote last is not fixed, so any of the numbers 0 to 2 is accepted.
  EXPECT_LT(ReadReg(kOlatB), kThreads);
}

}  // namespace
}  // namespace qnhwsim::testing
