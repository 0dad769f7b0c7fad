// qn-test-policy-client: a bus client that drops root to a given user and groups first, then
// calls the HID service, sends signals as if it were the service, floods it, stands in for it,
// or listens to its signals, and prints what it got.
//
// Usage: qn-test-policy-client UID GID GROUPS ADDRESS ACTION...
//   GROUPS  supplementary group ids, comma-separated, or "-" for none
//   call:INTERFACE:MEMBER:SIGNATURE[:FDS]   a call on the HID object with plain values and
//                                           FDS file descriptors attached
//   calls:COUNT:INTERFACE:MEMBER:SIGNATURE  COUNT such calls one after the other; prints the
//                                           number that failed, the first error, p50 and p99
//   own:NAME                                RequestName
//   signal:DEST:MEMBER:FDS:BYTES            a signal on the HID path and interface carrying
//                                           "from UID", FDS descriptors and an array of BYTES
//                                           bytes, sent to DEST ("-": broadcast)
//   flood:signal:DEST:MEMBER:FDS:BYTES      that signal, again and again until killed
//   flood:call:INTERFACE:MEMBER:BYTES       calls (one at a time, each with an array of BYTES
//                                           bytes) until killed
//   flood:calls:INTERFACE:MEMBER:DEPTH      calls without arguments, DEPTH of them on their way
//                                           at any time, until killed
//   listen:COUNT                            prints "ready", then each HID signal until COUNT came
//   serve                                   owns the HID name, prints "ready", then each message
//                                           it gets ("signal MEMBER TEXT unicast|broadcast",
//                                           "call MEMBER"; calls answered) until killed
// One output line per action: "<action> ok[ <detail>]" or "<action> <error name>"; a flood
// prints "<action> flooding" once it has sent its first message.
#include <fcntl.h>
#include <grp.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hidnames.h"
#include "messagevalues.h"

namespace {

constexpr uint64_t kCallTimeoutUs = 20'000'000;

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

int Number(const std::vector<std::string>& parts, size_t index) {
  return index < parts.size() && !parts[index].empty() ? std::stoi(parts[index]) : 0;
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

// fds descriptors of /dev/null, then an array of bytes bytes (when bytes > 0).
bool AppendPayload(sd_bus_message* m, int fds, int bytes) {
  for (int i = 0; i < fds; ++i) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int r = sd_bus_message_append_basic(m, 'h', &fd);
    close(fd);  // the message holds its own duplicate
    if (r < 0)
      return false;
  }
  if (bytes <= 0)
    return true;
  const std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5a);
  return sd_bus_message_append_array(m, 'y', data.data(), data.size()) >= 0;
}

sd_bus_message* NewCall(sd_bus* bus, const std::string& interface, const std::string& member) {
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, qn::e2e::kHidName, qn::e2e::kHidPath,
                                 interface.c_str(), member.c_str());
  return call;
}

// One call; its outcome ("ok" or the error name).
std::string CallOnce(sd_bus* bus, const std::string& interface, const std::string& member,
                     const std::string& signature, int fds, int bytes) {
  sd_bus_message* call = NewCall(bus, interface, member);
  qn::e2e::AppendValues(call, signature);
  AppendPayload(call, fds, bytes);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, kCallTimeoutUs, &error, &reply);
  std::string outcome = Outcome(r, error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_error_free(&error);
  return outcome;
}

void Call(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  const std::string outcome =
      CallOnce(bus, parts[1], parts[2], parts.size() > 3 ? parts[3] : "", Number(parts, 4), 0);
  printf("%s %s\n", action.c_str(), outcome.c_str());
}

void Calls(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  const int count = Number(parts, 1);
  int failed = 0;
  std::string firstError;
  std::vector<double> latencyUs;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome =
        CallOnce(bus, parts[2], parts[3], parts.size() > 4 ? parts[4] : "", 0, 0);
    latencyUs.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (outcome != "ok") {
      ++failed;
      if (firstError.empty())
        firstError = outcome;
    }
  }
  std::sort(latencyUs.begin(), latencyUs.end());
  const auto rank = [&latencyUs](int percent) {
    return latencyUs.empty() ? 0.0 : latencyUs[(latencyUs.size() - 1) * percent / 100];
  };
  printf("%s failed=%d%s%s p50us=%.0f p99us=%.0f\n", action.c_str(), failed,
         firstError.empty() ? "" : " ", firstError.c_str(), rank(50), rank(99));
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

// Sends the signal of parts[first..] (DEST, MEMBER, FDS, BYTES) and waits until it is written.
int SendSignal(sd_bus* bus, const std::vector<std::string>& parts, size_t first) {
  const std::string& dest = parts[first];
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus, &signal, qn::e2e::kHidPath, qn::e2e::kHidInterface,
                                    parts[first + 1].c_str());
  if (r >= 0 && dest != "-")
    r = sd_bus_message_set_destination(signal, dest.c_str());
  const std::string text = "from " + std::to_string(getuid());
  if (r >= 0)
    r = sd_bus_message_append(signal, "s", text.c_str());
  if (r >= 0 && !AppendPayload(signal, Number(parts, first + 2), Number(parts, first + 3)))
    r = -1;
  if (r >= 0)
    r = sd_bus_send(bus, signal, nullptr);
  if (r >= 0)
    r = sd_bus_flush(bus);
  sd_bus_message_unref(signal);
  return r;
}

void Signal(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  printf("%s %s\n", action.c_str(), SendSignal(bus, parts, 1) >= 0 ? "ok" : "errno");
}

struct Pipeline {
  sd_bus* bus;
  std::string interface;
  std::string member;
};

int SendPipelined(Pipeline& p);

int OnPipelinedReply(sd_bus_message*, void* userdata, sd_bus_error*) {
  SendPipelined(*static_cast<Pipeline*>(userdata));
  return 0;
}

int SendPipelined(Pipeline& p) {
  sd_bus_message* call = NewCall(p.bus, p.interface, p.member);
  const int r = sd_bus_call_async(p.bus, nullptr, call, OnPipelinedReply, &p, kCallTimeoutUs);
  sd_bus_message_unref(call);
  return r;
}

// Never returns while the bus connection lasts: every reply sends the next call.
void FloodPipelined(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  Pipeline pipeline{bus, parts[2], parts[3]};
  for (int i = 0; i < Number(parts, 4); ++i) {
    if (SendPipelined(pipeline) < 0)
      return;
  }
  printf("%s flooding\n", action.c_str());
  fflush(stdout);
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0)
      return;
    if (r == 0)
      sd_bus_wait(bus, UINT64_MAX);
  }
}

// Never returns while the bus connection lasts.
void Flood(sd_bus* bus, const std::string& action, const std::vector<std::string>& parts) {
  for (bool first = true;; first = false) {
    if (parts[1] == "signal") {
      const int r = SendSignal(bus, parts, 2);
      if (r < 0) {
        printf("%s %s\n", action.c_str(), strerror(-r));
        return;
      }
      // Whatever the bus sends back (errors for refused signals) is read and dropped.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      // The kernel refuses a sender with too many descriptors in flight: with descriptors, a
      // round trip to the bus after each signal keeps one message on its way.
      if (Number(parts, 4) > 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", &error, &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
      }
    } else {
      CallOnce(bus, parts[2], parts[3], "", 0, Number(parts, 4));
    }
    if (first) {
      printf("%s flooding\n", action.c_str());
      fflush(stdout);
    }
  }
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

// Stands in for the service: every signal and call that reaches it, one line each.
void Serve(sd_bus* bus, const std::string& action) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_request_name(bus, qn::e2e::kHidName, 0) < 0) {
    printf("%s cannot-own\n", action.c_str());
    return;
  }
  // Broadcasts on the interface reach it too, as they reach any listener.
  const std::string rule = std::string("type='signal',interface='") + qn::e2e::kHidInterface + "'";
  sd_bus_add_match(bus, nullptr, rule.c_str(), nullptr, nullptr);
  sd_bus_add_filter(
      bus, nullptr,
      [](sd_bus_message* m, void*, sd_bus_error*) {
        const char* sender = sd_bus_message_get_sender(m);
        if (sender != nullptr && std::string(sender) == "org.freedesktop.DBus")
          return 0;
        if (sd_bus_message_is_signal(m, nullptr, nullptr)) {
          const char* text = "";
          const char* signature = sd_bus_message_get_signature(m, 1);
          if (signature != nullptr && signature[0] == 's')
            sd_bus_message_read(m, "s", &text);
          printf("signal %s %s %s\n", sd_bus_message_get_member(m), text,
                 sd_bus_message_get_destination(m) != nullptr ? "unicast" : "broadcast");
        } else if (sd_bus_message_is_method_call(m, nullptr, nullptr)) {
          printf("call %s\n", sd_bus_message_get_member(m));
          fflush(stdout);
          sd_bus_reply_method_return(m, nullptr);
          return 1;
        }
        fflush(stdout);
        return 0;
      },
      nullptr);
  printf("ready\n");
  fflush(stdout);
  sd_bus_error_free(&error);
  for (;;) {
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
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    fprintf(stderr, "cannot connect\n");
    return 4;
  }
  for (int i = 5; i < argc; ++i) {
    const std::string action = argv[i];
    const std::vector<std::string> parts = Split(action, ':');
    if (parts[0] == "call" && parts.size() >= 3)
      Call(bus, action, parts);
    else if (parts[0] == "calls" && parts.size() >= 4)
      Calls(bus, action, parts);
    else if (parts[0] == "own" && parts.size() == 2)
      Own(bus, action, parts[1]);
    else if (parts[0] == "signal" && parts.size() == 5)
      Signal(bus, action, parts);
    else if (parts[0] == "flood" && parts.size() == 6 && parts[1] == "signal")
      Flood(bus, action, parts);
    else if (parts[0] == "flood" && parts.size() == 5 && parts[1] == "call")
      Flood(bus, action, parts);
    else if (parts[0] == "flood" && parts.size() == 5 && parts[1] == "calls")
      FloodPipelined(bus, action, parts);
    else if (parts[0] == "listen" && parts.size() == 2)
      Listen(bus, std::stoi(parts[1]));
    else if (parts[0] == "serve")
      Serve(bus, action);
    else
      printf("%s unknown-action\n", action.c_str());
    fflush(stdout);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
