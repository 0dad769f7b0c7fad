// A seeded random message fuzzer: an outside client sends the daemon random calls and signals,
// valid and invalid, and counts the replies; some clients disconnect before theirs.
#include "messagefuzzer.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>

#include "hidnames.h"
#include "messagevalues.h"

namespace qn::e2e {

namespace {

// Run sends messages in batches from one long-lived connection and waits after each batch until
// the outstanding replies are in. Generate picks the shape of a message, Send fills in the values,
// works out whether the call should change the LED, and records the last such request in the
// result. OnReply runs from sd_bus_process and settles the counters. At intervals AbandoningClient
// sends from a second connection that closes without reading its replies. The random choices share
// one generator, so adding or moving a draw changes the messages that follow for a given seed.
constexpr uint64_t kReplyTimeoutUs = 20'000'000;
// The intervals PulseColor accepts, in seconds ("from 0.064 to 86400 seconds").
constexpr double kPulseIntervalMin = 0.064;
constexpr double kPulseIntervalMax = 86400.0;

// The defaults address the HID object correctly; Generate then replaces parts of them to make a
// message go astray.
struct Message {
  bool signal = false;
  bool noReply = false;
  bool destination = true;
  std::string path = kHidPath;
  std::string interface = kHidInterface;  // empty: none
  std::string member;
  std::string signature;
  std::string describe;
  LedRequest led;  // set when the call is valid and changes the LED
};

class Fuzzer {
 public:
  Fuzzer(const std::string& address, const FuzzOptions& options)
      : address_(address), options_(options), random_(options.seed) {}

  FuzzResult Run();

 private:
  sd_bus* Connect();
  // Gives 0 to n - 1; n must be positive, since it is the divisor.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::string RandomName(int minLen);
  Message Generate();
  // Builds and sends one message on bus; fills led with what it asks of the LED, if valid.
  bool Send(sd_bus* bus, Message& message, bool countReply);
  void WaitForReplies();
  void AbandoningClient();

  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*);

  std::string address_;
  FuzzOptions options_;
  std::mt19937 random_;
  sd_bus* bus_ = nullptr;
  FuzzResult result_;
  int outstanding_ = 0;
  // The userdata of one asynchronous call, which lets the static OnReply find its fuzzer and name
  // the call if it goes unanswered.
  struct Pending {
    Fuzzer* fuzzer;
    std::string describe;
  };
  std::deque<Pending> pending_;  // one per call expecting a reply; elements never move
};

sd_bus* Fuzzer::Connect() {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address_.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    throw std::runtime_error("fuzzer cannot connect to the bus");
  }
  return bus;
}

std::string Fuzzer::RandomName(int minLen) {
  static const char kFirst[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  static const char kRest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  std::string name(1, kFirst[Pick(static_cast<int>(sizeof kFirst - 1))]);
  // With minLen 1 a name has 1 to 12 characters, or in one case out of twenty up to 250. Two long
  // ones joined as an interface can exceed the 255 characters D-Bus allows.
  const int n = minLen + Pick(Chance(5) ? 250 : 12);
  for (int i = 1; i < n; ++i)
    name.push_back(kRest[Pick(static_cast<int>(sizeof kRest - 1))]);
  return name;
}

Message Fuzzer::Generate() {
  Message m;
  const std::vector<HidMethod> methods = HidMethods(options_.build);
  // Out of 100 draws, 55 name a method of this build, 30 a member from the fixed list and 15 a
  // random name.
  const int kind = Pick(100);
  if (kind < 55) {
    const HidMethod& method = methods[static_cast<size_t>(Pick(static_cast<int>(methods.size())))];
    m.member = method.member;
    // Half of these calls keep the exact signature, two in ten have more types appended and three
    // in ten get an unrelated signature.
    const int shape = Pick(10);
    if (shape < 5)
      m.signature = method.signature;
    else if (shape < 7)
      m.signature = std::string(method.signature) + RandomSignature(random_, 3, 2);
    else
      m.signature = RandomSignature(random_, 5, 3);
  } else {
    static const char* kOthers[] = {"JackState", "Introspect", "Ping",        "GetMachineId",
                                    "Get",       "GetAll",     "ButtonPress", "ClearColour"};
    m.member = kind < 85 ? kOthers[Pick(8)] : RandomName(1);
    m.signature = RandomSignature(random_, 4, 3);
  }
  const int iface = Pick(100);
  if (iface < 12)
    m.interface.clear();
  else if (iface < 20)
    m.interface =
        std::vector<std::string>{"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                                 "org.freedesktop.DBus.Properties"}[Pick(3)];
  else if (iface < 25)
    m.interface = RandomName(1) + "." + RandomName(1);
  if (Chance(8)) {
    m.path = std::vector<std::string>{"/", "/vorn", "/vorn/zorvik/Quorrin",
                                      "/vorn/zorvik/Quorrin/Hid/x", "/" + RandomName(1)}[Pick(5)];
  }
  m.destination = !Chance(3);
  m.signal = Chance(3);
  // A signal never expects a reply, so the flag is drawn for calls alone.
  m.noReply = !m.signal && Chance(10);
  return m;
}

int Fuzzer::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  Fuzzer* self = pending->fuzzer;
  --self->outstanding_;
  ++self->result_.replies;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error != nullptr && error->name != nullptr) {
    ++self->result_.errors[error->name];
    // Synthesised by sd-bus when nothing came back in time, or the daemon went away.
    if (strcmp(error->name, "org.freedesktop.DBus.Error.Timeout") == 0 ||
        strcmp(error->name, "org.freedesktop.DBus.Error.NoReply") == 0) {
      // Such an error is not an answer from the daemon, so the count made above is taken back; the
      // error name stays counted. At most ten descriptions are kept.
      --self->result_.replies;
      if (self->result_.unanswered.size() < 10)
        self->result_.unanswered.push_back(pending->describe);
    }
  }
  return 0;
}

bool Fuzzer::Send(sd_bus* bus, Message& m, bool countReply) {
  sd_bus_message* message = nullptr;
  const char* interface = m.interface.empty() ? nullptr : m.interface.c_str();
  int r = 0;
  if (m.signal) {
    // Signals need an interface.
    r = sd_bus_message_new_signal(bus, &message, m.path.c_str(),
                                  interface ? interface : kHidInterface, m.member.c_str());
    if (r >= 0 && m.destination)
      r = sd_bus_message_set_destination(message, kHidName);
  } else {
    r = sd_bus_message_new_method_call(bus, &message, m.destination ? kHidName : nullptr,
                                       m.path.c_str(), interface, m.member.c_str());
  }
  if (r < 0)
    return false;
  if (m.noReply)
    sd_bus_message_set_expect_reply(message, 0);
  // Values: the method's own types with chosen values, so valid calls are known exactly.
  const std::vector<std::string> types = CompleteTypes(m.signature);
  bool ok = true;
  std::vector<int> bytes;
  double interval = 0;
  bool haveInterval = false;
  int descriptors = 0;
  for (size_t i = 0; ok && i < types.size(); ++i) {
    // Only the leading three bytes and a double in fourth place are chosen here and remembered;
    // AppendValues fills in the other types.
    if (types[i] == "y" && i < 3) {
      const uint8_t v = static_cast<uint8_t>(random_());
      bytes.push_back(v);
      ok = sd_bus_message_append_basic(message, 'y', &v) >= 0;
    } else if (types[i] == "d" && i == 3) {
      // The list includes both accepted limits, 0.064 and 86400, and values just outside them,
      // such as 0.05 and 90000.
      const double plain[] = {0.0, -2.0, 0.05, 0.064, 0.5, 1.0, 2.5, 86400.0, 90000.0};
      interval = plain[Pick(9)];
      // One in ten intervals is a random bit pattern, which can be infinite or NaN. NaN fails both
      // range comparisons below, so it never counts as a valid pulse.
      if (Chance(10)) {
        uint64_t bits = (static_cast<uint64_t>(random_()) << 32) | random_();
        memcpy(&interval, &bits, sizeof interval);
      }
      haveInterval = true;
      ok = sd_bus_message_append_basic(message, 'd', &interval) >= 0;
    } else {
      ok = AppendValues(message, types[i], &random_, &descriptors);
    }
  }
  if (!ok) {
    sd_bus_message_unref(message);
    return false;
  }
  m.describe = std::string(m.signal ? "signal " : "call ") + m.path + " " +
               (interface ? interface : "(none)") + "." + m.member + " (" + m.signature + ")" +
               (m.destination ? "" : " no destination");
  // What the daemon does with it: only a call to the object's interface with readable arguments.
  // The bus policy refuses every message that carries a file descriptor to the service.
  const bool addressed = !m.signal && m.destination && m.path == kHidPath &&
                         m.interface == kHidInterface && descriptors == 0;
  if (addressed) {
    // Trailing arguments do not disqualify a call: "yyys" still yields three bytes and counts for
    // SetColor, and ClearColor counts whatever its signature.
    const bool threeBytes = bytes.size() == 3;
    if (m.member == "SetColor" && threeBytes) {
      m.led = {LedRequest::kSet, bytes[0], bytes[1], bytes[2], 0};
    } else if (m.member == "ClearColor") {
      m.led = {LedRequest::kClear, 0, 0, 0, 0};
    } else if (m.member == "PulseColor" && threeBytes && haveInterval &&
               interval >= kPulseIntervalMin && interval <= kPulseIntervalMax) {
      m.led = {LedRequest::kPulse, bytes[0], bytes[1], bytes[2], interval};
    }
  }
  if (m.signal || m.noReply || !countReply) {
    r = sd_bus_send(bus, message, nullptr);
  } else {
    // Queued before the call because its address becomes the userdata; appending to a deque leaves
    // references to existing elements valid.
    pending_.push_back(Pending{this, m.describe});
    r = sd_bus_call_async(bus, nullptr, message, &Fuzzer::OnReply, &pending_.back(),
                          kReplyTimeoutUs);
    if (r >= 0) {
      // Raised only once the call has been accepted, so a refused one does not hold up
      // WaitForReplies.
      ++outstanding_;
      ++result_.expectingReply;
    }
  }
  // Drops this function's own reference; the bus keeps one while the message is queued.
  sd_bus_message_unref(message);
  if (r < 0)
    return false;
  // Messages that could not be built or sent are not counted, so Run generates others in their
  // place.
  ++result_.sent;
  if (m.led.kind != LedRequest::kNone) {
    result_.lastValid = m.led;
    ++result_.validLedCalls;
  }
  return true;
}

void Fuzzer::WaitForReplies() {
  // A Ping after the batch: its reply comes after the daemon has read every earlier message.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(bus_, kHidName, kHidPath, "org.freedesktop.DBus.Peer", "Ping", &error, &reply,
                     "");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  // Five seconds longer than the reply timeout, so sd-bus can first expire overdue calls and
  // report them through OnReply.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(kReplyTimeoutUs + 5'000'000);
  while (outstanding_ > 0 && std::chrono::steady_clock::now() < deadline) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      break;
    // Zero means nothing was ready; the wait is at most 100 ms so that the deadline is checked
    // again.
    if (r == 0)
      sd_bus_wait(bus_, 100000);
  }
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
}

void Fuzzer::AbandoningClient() {
  sd_bus* bus = Connect();
  const char* unique = nullptr;
  sd_bus_get_unique_name(bus, &unique);
  bool gone = false;
  const std::string rule =
      std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      unique + "'";
  sd_bus_slot* slot = nullptr;
  // Installed on the main connection before the second one closes, otherwise the signal of its
  // departure could be missed.
  sd_bus_add_match(
      bus_, &slot, rule.c_str(),
      [](sd_bus_message* m, void* flag, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        // The arguments are the name, its old owner and its new one; an empty new owner means the
        // client has left the bus.
        if (sd_bus_message_read(m, "sss", &name, &before, &after) > 0 && after[0] == '\0')
          *static_cast<bool*>(flag) = true;
        return 0;
      },
      &gone);
  const int count = 1 + Pick(3);
  for (int i = 0; i < count; ++i) {
    // These messages also add to sent, and their valid calls update lastValid, so the total may
    // pass the requested number by up to three.
    Message m = Generate();
    if (Send(bus, m, false) && !m.signal)
      ++result_.abandonedCalls;
  }
  // Flushed so that the queued calls leave before the close; their replies then find no receiver.
  sd_bus_flush(bus);
  sd_bus_close(bus);
  sd_bus_unref(bus);
  ++result_.abandonedClients;
  // Once the bus has seen it go, its calls are queued to the daemon ahead of later ones.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      break;
    if (r == 0)
      sd_bus_wait(bus_, 100000);
  }
  // Removes the match while gone still exists, since its callback writes to that local variable.
  sd_bus_slot_unref(slot);
}

FuzzResult Fuzzer::Run() {
  bus_ = Connect();
  int batches = 0;
  while (result_.sent < options_.messages) {
    for (int i = 0; i < options_.batch && result_.sent < options_.messages; ++i) {
      Message m = Generate();
      Send(bus_, m, true);
    }
    WaitForReplies();
    // A daemon that stopped answering gets no more: the run ends, bounded, with the failure.
    if (outstanding_ > 0)
      break;
    // With abandonEvery 5, a client is abandoned after batches 5, 10 and so on; 0 turns this off.
    if (options_.abandonEvery > 0 && ++batches % options_.abandonEvery == 0)
      AbandoningClient();
  }
  // Waits once more because an abandoned client may have come after the last batch, and its calls
  // should be read before the result is returned.
  WaitForReplies();
  if (outstanding_ > 0 && result_.unanswered.size() < 10)
    result_.unanswered.push_back(std::to_string(outstanding_) + " calls still without a reply");
  sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  return result_;
}

}  // namespace

FuzzResult RunFuzzer(const std::string& address, const FuzzOptions& options) {
  return Fuzzer(address, options).Run();
}

}  // namespace qn::e2e
