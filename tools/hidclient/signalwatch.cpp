// Watching the HID service on a bus: its signals, and whether it is running.
#include "signalwatch.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "bus/busnames.h"

namespace qn::tools {

namespace {

std::string Text(const char* s) {
  return s == nullptr ? std::string() : std::string(s);
}

// The unique name owning the service, empty when nobody does or the question fails.
std::string QueryOwner(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string owner;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                         bus::kServiceName) >= 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(reply, "s", &name) > 0)
      owner = Text(name);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owner;
}

}  // namespace

SignalWatch::SignalWatch(sd_bus* bus, SignalCallback onSignal, OwnerCallback onOwner)
    : bus_(bus), onSignal_(std::move(onSignal)), onOwner_(std::move(onOwner)) {
  const std::string signalRule = std::string("type='signal',interface='") + bus::kInterfaceName +
                                 "',path='" + bus::kObjectPath + "'";
  const std::string ownerRule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
          "member='NameOwnerChanged',arg0='") +
      bus::kServiceName + "'";
  // The owner subscription first, so that no change of owner falls between the question and
  // the subscription.
  int r =
      sd_bus_add_match(bus_, &ownerSlot_, ownerRule.c_str(), &SignalWatch::OnOwnerChanged, this);
  if (r >= 0)
    r = sd_bus_add_match(bus_, &signalSlot_, signalRule.c_str(), &SignalWatch::OnSignal, this);
  if (r < 0) {
    sd_bus_slot_unref(ownerSlot_);
    // The bus daemon takes any well-formed match rule: a failure here is the connection's.
    throw std::runtime_error(
        "the connection to the bus failed while subscribing to the signals of " +
        std::string(bus::kServiceName) + ": " + std::strerror(-r));
  }
  owner_ = QueryOwner(bus_);
}

SignalWatch::~SignalWatch() {
  sd_bus_slot_unref(signalSlot_);
  sd_bus_slot_unref(ownerSlot_);
}

int SignalWatch::OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SignalWatch*>(userdata);
  const std::string sender = Text(sd_bus_message_get_sender(message));
  if (self->owner_.empty() || sender != self->owner_)
    return 0;
  if (auto signal = ReadHidSignal(message))
    self->onSignal_(*signal);
  return 0;
}

int SignalWatch::OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<SignalWatch*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) > 0)
    self->SetOwner(Text(newOwner));
  return 0;
}

void SignalWatch::SetOwner(const std::string& owner) {
  if (owner == owner_)
    return;
  owner_ = owner;
  if (onOwner_)
    onOwner_(owner_);
}

}  // namespace qn::tools
