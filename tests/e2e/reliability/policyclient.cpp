// qn-test-policy-client: a bus client that drops root to a given user and groups first, then
// calls the HID service, asks for names or listens to its signals, and prints what it got.
//
// Usage: qn-test-policy-client UID GID GROUPS ADDRESS ACTION...
//   GROUPS  supplementary group ids, comma-separated, or "-" for none
//   call:INTERFACE:MEMBER:SIGNATURE   a call on the HID object with plain values
//   own:NAME                          RequestName
//   listen:COUNT                      prints "ready", then each HID signal until COUNT came
// One output line per action: "<action> ok[ <detail>]" or "<action> <error name>".
#include <grp.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hidnames.h"
#include "messagevalues.h"

namespace {

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, by))
    parts.push_back(part);
  if (!text.empty() && text.back() == by)
    parts.emplace_back();
  return parts;
}

bool DropPrivileges(uid_t uid, gid_t gid, const std::string& groups) {
  std::vector<gid_t> ids;
  if (groups != "-") {
    for (const std::string& g : Split(groups, ','))
      ids.push_back(static_cast<gid_t>(std::stoul(g)));
  }
  return setgroups(ids.size(), ids.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
         getuid() == uid;
}

std::string Outcome(int r, const sd_bus_error& error) {
  if (r >= 0)
    return "ok";
  return error.name ? error.name : "errno";
}

void Call(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, qn::e2e::kHidName, qn::e2e::kHidPath, parts[1].c_str(),
                                 parts[2].c_str());
  qn::e2e::AppendValues(call, parts.size() > 3 ? parts[3] : "");
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, 20'000'000, &error, &reply);
  printf("%s %s\n", action.c_str(), Outcome(r, error).c_str());
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
}

void Own(sd_bus* bus, const std::string& action, const std::string& name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "RequestName", &error, &reply, "su",
                                   name.c_str(), 0u);
  uint32_t result = 0;
  if (r >= 0)
    sd_bus_message_read(reply, "u", &result);
  printf("%s %s%s\n", action.c_str(), Outcome(r, error).c_str(),
         r >= 0 ? (" " + std::to_string(result)).c_str() : "");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

void Listen(sd_bus* bus, int count) {
  int seen = 0;
  const std::string rule = std::string("type='signal',interface='") + qn::e2e::kHidInterface + "'";
  sd_bus_add_match(
      bus, nullptr, rule.c_str(),
      [](sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char* text = "";
        const char* signature = sd_bus_message_get_signature(m, 1);
        if (signature != nullptr && signature[0] == 's')
          sd_bus_message_read(m, "s", &text);
        printf("signal %s %s\n", sd_bus_message_get_member(m), text);
        fflush(stdout);
        ++*static_cast<int*>(userdata);
        return 0;
      },
      &seen);
  printf("ready\n");
  fflush(stdout);
  while (seen < count) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0)
      return;
    if (r == 0)
      sd_bus_wait(bus, UINT64_MAX);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s UID GID GROUPS ADDRESS ACTION...\n", argv[0]);
    return 2;
  }
  if (!DropPrivileges(static_cast<uid_t>(std::stoul(argv[1])),
                      static_cast<gid_t>(std::stoul(argv[2])), argv[3])) {
    perror("dropping privileges");
    return 3;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[4]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    fprintf(stderr, "cannot connect\n");
    return 4;
  }
  for (int i = 5; i < argc; ++i) {
    const std::string action = argv[i];
    const std::vector<std::string> parts = Split(action, ':');
    if (parts[0] == "call" && parts.size() >= 3)
      Call(bus, action, parts);
    else if (parts[0] == "own" && parts.size() == 2)
      Own(bus, action, parts[1]);
    else if (parts[0] == "listen" && parts.size() == 2)
      Listen(bus, std::stoi(parts[1]));
    else
      printf("%s unknown-action\n", action.c_str());
    fflush(stdout);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
