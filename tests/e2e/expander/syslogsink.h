// A syslog socket owned by a test: collects the records a preloaded program sends to it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "scratchdir.h"

namespace qn::e2e {

// One record as a syslog daemon receives it: "<PRI>IDENT[PID]: TEXT".
struct SyslogEntry {
  int facility = -1;
  int priority = -1;
  std::string ident;
  pid_t pid = -1;    // -1 when the record carries no process id
  std::string text;  // as sent, with its line end
  // The text without its trailing line end.
  std::string Line() const;
};

// Owned by one test thread; a reader thread of its own receives.
class SyslogSink {
 public:
  // Binds a datagram socket in a fresh directory; throws std::runtime_error on failure.
  SyslogSink();
  ~SyslogSink();
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // The value for QN_SYSLOG_SOCKET.
  const std::string& Path() const { return path_; }
  // The library that sends a program's syslog records here.
  static std::string RecorderLibrary();

  std::vector<SyslogEntry> Entries();
  // Lines (text without line end) in order of arrival.
  std::vector<std::string> Lines();
  // Waits until a record satisfies match; true when one did.
  bool WaitFor(const std::function<bool(const SyslogEntry&)>& match,
               Timeout timeout = kDefaultTimeout);
  bool WaitForLine(const std::string& line, Timeout timeout = kDefaultTimeout);
  // Waits until `count` records with exactly `line` have arrived.
  bool WaitForLineCount(const std::string& line, size_t count, Timeout timeout = kDefaultTimeout);
  size_t CountLine(const std::string& line);

 private:
  void ReadLoop();

  ScratchDir dir_{"qn-syslog"};
  std::string path_;
  int fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SyslogEntry> entries_;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace qn::e2e
