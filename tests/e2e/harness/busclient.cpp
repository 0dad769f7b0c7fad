// A test's own bus client over sd-bus, a different D-Bus implementation from the daemon's.
#include "busclient.h"

#include <cstring>
#include <stdexcept>
#include <thread>

#include "hidnames.h"

namespace qn::e2e {

namespace {

// Makes method calls and collects signals for a test over one sd-bus connection. The calls all end
// in RawCall, which reports a failure in its CallResult instead of throwing. Signals reach
// signals_ through the OnSignal callback, which runs only while the connection is being processed,
// so a test subscribes first, triggers the signal, and then calls WaitForSignals or Drain.
std::string Text(const char* s) {
  return s == nullptr ? std::string() : std::string(s);
}

// sd-bus counts in microseconds. The timeout must not be negative, as the unsigned cast would make
// it a huge one.
uint64_t Microseconds(Timeout timeout) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

}  // namespace

// Each step runs only if the one before succeeded. On failure the result is null and *error holds
// the negative errno; on success *error is left untouched and the caller owns the connection.
sd_bus* ConnectBus(const std::string& address, int* error) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0)
    r = sd_bus_set_address(bus, address.c_str());
  // Makes sd-bus say Hello to the bus daemon on start, without which the connection would get no
  // unique name.
  if (r >= 0)
    r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0)
    r = sd_bus_start(bus);
  if (r < 0) {
    // Also right when sd_bus_new itself failed, since sd_bus_unref accepts null.
    sd_bus_unref(bus);
    *error = r;
    return nullptr;
  }
  return bus;
}

BusClient::BusClient(const std::string& address) {
  int r = 0;
  bus_ = ConnectBus(address, &r);
  if (bus_ == nullptr)
    throw std::runtime_error(std::string("cannot connect to the private bus: ") + strerror(-r));
}

BusClient::~BusClient() {
  // The matches are released while the connection is still open; the bus is flushed and closed
  // last.
  for (sd_bus_slot* slot : slots_)
    sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
}

CallResult RawCall(sd_bus* bus, const char* destination, const char* path, const char* interface,
                   const std::string& member, const MessageWriter& writeArgs, Timeout timeout) {
  CallResult result;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, destination, path, interface, member.c_str());
  if (r < 0) {
    result.errorName = "client.CannotBuild";
    return result;
  }
  if (writeArgs)
    writeArgs(call);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call(bus, call, Microseconds(timeout), &error, &reply);
  sd_bus_message_unref(call);
  if (r < 0) {
    // An error name from the bus or the called program is kept; names starting with "client." mark
    // failures that have none.
    result.errorName = error.name ? error.name : "client.Errno";
    result.errorMessage = error.message ? error.message : strerror(-r);
    sd_bus_error_free(&error);
    return result;
  }
  result.ok = true;
  result.replySignature = Text(sd_bus_message_get_signature(reply, 1));
  // Only the first value is read, and only if it is a string or a boolean: a reply of "sb" fills
  // replyString and leaves replyBool alone.
  if (result.replySignature.rfind("s", 0) == 0) {
    // The pointer read leads into the reply's own memory, so Text copies the string before the
    // reply is released.
    const char* s = nullptr;
    if (sd_bus_message_read(reply, "s", &s) > 0)
      result.replyString = Text(s);
  } else if (result.replySignature.rfind("b", 0) == 0) {
    // sd-bus writes a boolean as an int; a bool here would be overrun.
    int b = 0;
    if (sd_bus_message_read(reply, "b", &b) > 0)
      result.replyBool = b ? 1 : 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return result;
}

CallResult BusClient::Call(const std::string& destination, const std::string& path,
                           const char* interface, const std::string& member,
                           const MessageWriter& writeArgs, Timeout timeout) {
  return RawCall(bus_, destination.c_str(), path.c_str(), interface, member, writeArgs, timeout);
}

CallResult BusClient::CallHid(const std::string& member, const MessageWriter& writeArgs) {
  return Call(kHidName, kHidPath, kHidInterface, member, writeArgs);
}

bool BusClient::Send(sd_bus_message* message) {
  // Sending may only queue the message; the flush waits until it has been written out.
  return sd_bus_send(bus_, message, nullptr) >= 0 && sd_bus_flush(bus_) >= 0;
}

std::string BusClient::UniqueName() {
  const char* name = nullptr;
  sd_bus_get_unique_name(bus_, &name);
  return Text(name);
}

std::string BusClient::NameOwner(const std::string& name) {
  CallResult r =
      Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
           [&](sd_bus_message* m) { sd_bus_message_append(m, "s", name.c_str()); });
  // The bus answers with an error for a name nobody owns, which becomes the empty string here.
  return r.ok ? r.replyString : std::string();
}

bool BusClient::WaitForName(const std::string& name, Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The name is asked for before the clock is read, so even a zero timeout makes one query.
  while (NameOwner(name).empty()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool BusClient::WaitForNameOwner(const std::string& name, const std::string& owner,
                                 Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An empty owner waits for the name to be given up, since NameOwner returns an empty string
  // then.
  while (NameOwner(name) != owner) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string BusClient::Introspect(const std::string& destination, const std::string& path) {
  CallResult r = Call(destination, path, "org.freedesktop.DBus.Introspectable", "Introspect");
  return r.ok ? r.replyString : std::string();
}

int BusClient::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<BusClient*>(userdata);
  ReceivedSignal s;
  s.sender = Text(sd_bus_message_get_sender(message));
  s.path = Text(sd_bus_message_get_path(message));
  s.interface = Text(sd_bus_message_get_interface(message));
  s.member = Text(sd_bus_message_get_member(message));
  s.signature = Text(sd_bus_message_get_signature(message, 1));
  if (s.signature.rfind("s", 0) == 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(message, "s", &text) > 0)
      s.firstString = Text(text);
  }
  self->signals_.push_back(s);
  // Zero lets other matches see the same message; a positive value would end its handling here.
  return 0;
}

void BusClient::Subscribe(const std::string& rule) {
  sd_bus_slot* slot = nullptr;
  // This call waits for the bus to accept the match, so signals sent after Subscribe returns are
  // not missed. The callback keeps this pointer, so the client must stay at its address.
  if (sd_bus_add_match(bus_, &slot, rule.c_str(), &BusClient::OnSignal, this) < 0) {
    throw std::runtime_error("AddMatch failed: " + rule);
  }
  slots_.push_back(slot);
}

bool BusClient::WaitForSignals(size_t count, Timeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts everything received so far, not just what arrives during this call: after one signal,
  // waiting for a second needs count 2.
  while (signals_.size() < count) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return false;
    // Messages may already be queued inside sd-bus, so it waits on the socket only once nothing is
    // left to process.
    if (r > 0)
      continue;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    sd_bus_wait(bus_, Microseconds(std::chrono::duration_cast<Timeout>(deadline - now)));
  }
  return true;
}

void BusClient::Drain(Timeout duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return;
    if (r > 0)
      continue;
    const auto now = std::chrono::steady_clock::now();
    // Reached only when the queue is empty, so signals already received are handled even after the
    // deadline. Unless the connection fails, the call lasts at least the full duration.
    if (now >= deadline)
      return;
    sd_bus_wait(bus_, Microseconds(std::chrono::duration_cast<Timeout>(deadline - now)));
  }
}

}  // namespace qn::e2e
