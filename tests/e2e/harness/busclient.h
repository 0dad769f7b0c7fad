// A test's own bus client over sd-bus, a different D-Bus implementation from the daemon's.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

#include "childprocess.h"

namespace qn::e2e {

struct CallResult {
  bool ok = false;
  std::string errorName;     // empty on success
  std::string errorMessage;  // empty on success
  std::string replySignature;
  std::string replyString;  // the reply's first argument when it is a string
  int replyBool = -1;       // the reply's first argument when it is a boolean, else -1
};

struct ReceivedSignal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  std::string signature;
  std::string firstString;
};

using MessageWriter = std::function<void(sd_bus_message*)>;

// A method call on bus whose destination and interface may be null (none in the message).
CallResult RawCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                   const std::string& member, const MessageWriter& writeArgs, Timeout timeout);

// A new connection to the bus at address, registered with Hello; null when that fails, with
// the negative errno in *error.
sd_bus* ConnectBus(const std::string& address, int* error);

// One connection; owned and used by one test thread.
class BusClient {
 public:
  // Connects and registers on the bus at address; throws std::runtime_error on failure.
  explicit BusClient(const std::string& address);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // A method call; interface may be null (a call that names no interface).
  CallResult Call(const std::string& destination, const std::string& path, const char* interface,
                  const std::string& member, const MessageWriter& writeArgs = {},
                  Timeout timeout = kDefaultTimeout);

  // Calls on the HID object of the service.
  CallResult CallHid(const std::string& member, const MessageWriter& writeArgs = {});

  // Any message this client builds itself; false when it cannot be sent.
  bool Send(sd_bus_message* message);

  std::string UniqueName();
  std::string NameOwner(const std::string& name);  // empty when nobody owns it
  bool WaitForName(const std::string& name, Timeout timeout = kDefaultTimeout);
  bool WaitForNameOwner(const std::string& name, const std::string& owner,
                        Timeout timeout = kDefaultTimeout);
  std::string Introspect(const std::string& destination, const std::string& path);

  // Starts collecting the signals that match rule (an AddMatch rule).
  void Subscribe(const std::string& rule);
  // Processes traffic until at least count signals have been collected.
  bool WaitForSignals(size_t count, Timeout timeout = kDefaultTimeout);
  // Processes traffic for a while (to show that nothing more arrives).
  void Drain(Timeout duration);
  const std::vector<ReceivedSignal>& Signals() const { return signals_; }

  sd_bus* Raw() { return bus_; }

 private:
  static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* error);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  std::vector<ReceivedSignal> signals_;
};

}  // namespace qn::e2e
