// Test subscriber: prints "ready", then one line "<member> <first string>" per HID signal received.
//
// Usage: qn-test-listener <count>; exits 0 after <count> signals, 1 on a timeout.
#include <cstdlib>
#include <iostream>

#include "busclient.h"
#include "hidnames.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const size_t count = static_cast<size_t>(std::atoi(argv[1]));
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr)
    return 2;
  qn::e2e::BusClient client(address);
  client.Subscribe(std::string("type='signal',interface='") + qn::e2e::kHidInterface + "'");
  // A round trip makes sure the match is in place before the test triggers anything.
  client.NameOwner(qn::e2e::kHidName);
  std::cout << "ready" << std::endl;
  const bool all = client.WaitForSignals(count);
  for (const auto& s : client.Signals())
    std::cout << s.member << " " << s.firstString << "\n";
  std::cout.flush();
  return all ? 0 : 1;
}
