// The simulated expander's interrupt-on-change, INTF/INTCAP capture and clearing, and its INT pin
// on GPIO 4.
#include <string>

#include "i2c_expander_fixture.h"

namespace qnhwsim::testing {
namespace {

// The front panel's set-up: pins 0..11 inputs with pull-ups, inverted so a
// pressed button reads 1; pins 0..10 interrupt on change; both ports on one
// push-pull, active-low INT output.
class PanelTest : public ExpanderTest {
 protected:
  void SetUp() override {
    ExpanderTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    WritePair(kIodirA, 0x0FFF);
    WritePair(kGppuA, 0x0FFF);
    WritePair(kIpolA, 0x0FFF);
    MustWrite(kIocon, kMirror);
    WritePair(kGpintenA, 0x07FF);
  }
  void WritePair(uint8_t regA, uint16_t value) {
    i2c_smbus_data data{};
    data.word = value;
    i2c_smbus_ioctl_data request{I2C_SMBUS_WRITE, regA, I2C_SMBUS_WORD_DATA, &data};
    ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &request), 0) << "errno " << errno;
  }
  // INTF, INTCAP of both ports in one sequential read (this clears the interrupt).
  std::pair<uint16_t, uint16_t> ReadFlagsAndCapture() {
    const std::vector<uint8_t> b = ReadBlock(kIntfA, 4);
    return {static_cast<uint16_t>(b[0] | (b[1] << 8)), static_cast<uint16_t>(b[2] | (b[3] << 8))};
  }
};

TEST_F(PanelTest, IdleIntLineIsHigh) {
  ExpectIntLine(true, "after set-up");
  EXPECT_EQ(ReadPair(kGpioA), 0x0000u) << "no button pressed";
}

TEST_F(PanelTest, PressAndReleaseEachRaiseOneInterrupt) {
  Ok("mcp-press 7 1");
  ExpectIntLine(false, "pressed");
  EXPECT_EQ(ReadPair(kIntfA), 0x0080u);
  ExpectIntLine(false, "INTF read does not clear");
  EXPECT_EQ(ReadPair(kIntcapA), 0x0080u);
  ExpectIntLine(true, "INTCAP read clears");
  EXPECT_EQ(ReadPair(kIntfA), 0x0000u);
  EXPECT_EQ(ReadPair(kIntcapA), 0x0080u) << "the capture stays until the next interrupt";

  Ok("mcp-press 7 0");
  ExpectIntLine(false, "released");
  EXPECT_EQ(ReadFlagsAndCapture(), std::make_pair(uint16_t{0x0080}, uint16_t{0x0000}));
  ExpectIntLine(true, "cleared");
}

TEST_F(PanelTest, SeveralPinsChangingTogetherShareOneInterrupt) {
  // Pins 0 and 2 pressed, pin 1 was pressed and is released, all at once.
  Ok("mcp-press 1 1");
  ReadFlagsAndCapture();
  Ok("mcp-input A 0xfa");  // pins 0 and 2 to ground, pin 1 high, the rest high
  EXPECT_EQ(ReadFlagsAndCapture(), std::make_pair(uint16_t{0x0007}, uint16_t{0x0005}));
}

TEST_F(PanelTest, PortBInterruptsThroughTheMirror) {
  Ok("mcp-press 10 1");  // the jack sense
  ExpectIntLine(false, "mirrored port B");
  EXPECT_EQ(ReadFlagsAndCapture(), std::make_pair(uint16_t{0x0400}, uint16_t{0x0400}));
  ExpectIntLine(true, "cleared");
}

TEST_F(PanelTest, PinsWithoutInterruptEnableStayQuiet) {
  Ok("mcp-press 11 1");  // input, interrupt not enabled
  ExpectIntLine(true, "pin 11");
  MustWrite(kOlatB, 0x70);  // the LED outputs
  ExpectIntLine(true, "outputs");
  EXPECT_EQ(ReadPair(kIntfA), 0x0000u);
  EXPECT_EQ(ReadPair(kGpioA), 0x7800u);
}

TEST_F(PanelTest, ChangesWhileAnInterruptIsPendingAreNotCaptured) {
  Ok("mcp-press 0 1");
  Ok("mcp-press 1 1");
  Ok("mcp-press 0 0");
  EXPECT_EQ(ReadFlagsAndCapture(), std::make_pair(uint16_t{0x0001}, uint16_t{0x0001}));
  ExpectIntLine(true, "a change that came while pending is not reported later");
  EXPECT_EQ(ReadPair(kGpioA), 0x0002u);
}

TEST_F(PanelTest, PortsPendIndependently) {
  Ok("mcp-press 0 1");
  Ok("mcp-press 8 1");
  EXPECT_EQ(ReadPair(kIntfA), 0x0101u);
  EXPECT_EQ(ReadReg(kGpioA), 0x01);  // clears port A only
  ExpectIntLine(false, "port B still pending");
  EXPECT_EQ(ReadPair(kIntfA), 0x0100u);
  EXPECT_EQ(ReadReg(kIntcapB), 0x01);
  ExpectIntLine(true, "both cleared");
}

TEST_F(PanelTest, PolarityChangeCountsAsAPinChange) {
  MustWrite(kIpolA, 0x00);  // every input of port A now reads 1 (pull-ups)
  EXPECT_EQ(ReadReg(kIntfA), 0xFF);
}

TEST_F(PanelTest, ResetClearsThePendingInterrupt) {
  Ok("mcp-press 3 1");
  ExpectIntLine(false, "pressed");
  Ok("mcp-reset");
  ExpectIntLine(true, "after reset");
}

TEST_F(ExpanderTest, DefvalModeHoldsWhileThePinDiffers) {
  MustWrite(kGppuA, 0xFF);
  MustWrite(kDefvalA, 0xFF);
  MustWrite(kIntconA, 0x01);
  MustWrite(kGpintenA, 0x01);
  ExpectIntLine(true, "pin 0 at its default");
  Ok("mcp-press 0 1");
  ExpectIntLine(false, "pin 0 off its default");
  EXPECT_EQ(ReadReg(kIntcapA), 0xFE);
  ExpectIntLine(false, "cleared while still off its default: interrupts again");
  EXPECT_EQ(ReadReg(kIntfA), 0x01);
  Ok("mcp-press 0 0");
  ExpectIntLine(false, "still pending from before the release");
  EXPECT_EQ(ReadReg(kGpioA), 0xFF);
  ExpectIntLine(true, "back at its default");
  Ok("mcp-press 0 1");
  Ok("mcp-press 0 0");
  EXPECT_EQ(ReadReg(kIntcapA), 0xFE) << "captured when it left its default";
  ExpectIntLine(true, "returned before the clear");
}

TEST_F(ExpanderTest, DefvalModeInterruptsAtOnceWhenEnabledOffDefault) {
  MustWrite(kGppuA, 0x00);  // pins read 0
  MustWrite(kDefvalA, 0x10);
  MustWrite(kIntconA, 0x10);
  ExpectIntLine(true, "not enabled yet");
  MustWrite(kGpintenA, 0x10);
  ExpectIntLine(false, "enabled while pin 4 differs");
  EXPECT_EQ(ReadReg(kIntfA), 0x10);
}

// The INT pin's electrical level at rest and while active, and which ports reach INTA.
struct IntPinCase {
  const char* name;
  uint8_t iocon;
  const char* press;  // one pin pressed
  bool idle;          // INTA at rest
  bool active;        // INTA after the press
  bool intbAfter;     // INTB after the press
};
void PrintTo(const IntPinCase& c, std::ostream* out) {
  *out << c.name;
}

class IntPinTest : public ExpanderTest, public ::testing::WithParamInterface<IntPinCase> {};

TEST_P(IntPinTest, LevelFollowsIocon) {
  const IntPinCase& c = GetParam();
  MustWrite(kGppuA, 0xFF);
  MustWrite(kGppuB, 0xFF);
  MustWrite(kGpintenA, 0xFF);
  MustWrite(kGpintenB, 0xFF);
  MustWrite(kIocon, c.iocon);
  ExpectIntLine(c.idle, "at rest");
  EXPECT_EQ(Field("mcp-int", "intb"), c.idle ? 1u : 0u);
  Ok(c.press);
  ExpectIntLine(c.active, "after the press");
  EXPECT_EQ(Field("mcp-int", "intb"), c.intbAfter ? 1u : 0u);
  ReadPair(kGpioA);
  ExpectIntLine(c.idle, "after clearing");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntPinTest,
    ::testing::Values(
        IntPinCase{"PushPullActiveLow", 0, "mcp-press 2 1", true, false, true},
        IntPinCase{"PushPullActiveHigh", kIntpol, "mcp-press 2 1", false, true, false},
        IntPinCase{"OpenDrainIgnoresPolarity", kOdr | kIntpol, "mcp-press 2 1", true, false, true},
        IntPinCase{"PortBAloneLeavesIntA", 0, "mcp-press 9 1", true, true, false},
        IntPinCase{"MirrorJoinsThePorts", kMirror, "mcp-press 9 1", true, false, false},
        IntPinCase{"MirrorActiveHigh", kMirror | kIntpol, "mcp-press 2 1", false, true, true}),
    [](const ::testing::TestParamInfo<IntPinCase>& info) { return std::string(info.param.name); });

TEST_F(ExpanderTest, InterruptsArriveThroughEveryTransferKind) {
  MustWrite(kGppuA, 0xFF);
  MustWrite(kGpintenA, 0x80);
  Ok("mcp-press 7 1");
  // SMBus byte data
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data readIntf{I2C_SMBUS_READ, kIntfA, I2C_SMBUS_BYTE_DATA, &data};
  ASSERT_EQ(::ioctl(fd_, I2C_SMBUS, &readIntf), 0);
  EXPECT_EQ(data.byte, 0x80);
  // plain write of the address, then read(): clears
  uint8_t reg = kIntcapA;
  ASSERT_EQ(::write(fd_, &reg, 1), 1);
  uint8_t capture = 0xEE;
  ASSERT_EQ(::read(fd_, &capture, 1), 1);
  EXPECT_EQ(capture, 0x7F);
  ExpectIntLine(true, "cleared by read()");
}

}  // namespace
}  // namespace qnhwsim::testing
