// Log priorities, the syslog and standard-error line buffers for std::clog, logPrintf.
#pragma once

#include <syslog.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "thread/mutex.h"

// Syslog priority levels, passed to syslog unchanged.
enum LogPriority {
  kLogEmerg = LOG_EMERG,
  kLogAlert = LOG_ALERT,
  kLogCrit = LOG_CRIT,
  kLogCritical = LOG_CRIT,
  kLogErr = LOG_ERR,
  kLogError = LOG_ERR,
  kLogWarning = LOG_WARNING,
  kLogNotice = LOG_NOTICE,
  kLogInfo = LOG_INFO,
  kLogDebug = LOG_DEBUG,
};

// Sets the priority of the calling thread's next record when the buffer of `os` is a
// Log or a StderrLog; writes nothing and changes nothing on any other stream. Any thread.
std::ostream& operator<<(std::ostream& os, const LogPriority& p);

// A std::clog buffer that sends each flushed line to syslog as one record.
//
// Threads: any thread may write; each thread collects its own pending line and
// priority, so lines of different threads never mix. A line goes out at its thread's
// flush (std::endl), at the priority set last by that thread, and the priority then
// returns to kLogDebug. A flush with nothing collected sends nothing.
class Log : public std::streambuf {
 public:
  // Installs a new, never deleted Log as the buffer of std::clog. Main thread, before
  // other threads log.
  static void Init(std::string ident, int facility);
  static void Init(std::string ident);  // facility LOG_LOCAL0

  // Keeps the first 49 characters of `ident` and calls openlog with them and LOG_PID.
  Log(std::string ident, int facility);
  ~Log() override;  // sends no pending line and keeps the syslog connection
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Priority of the calling thread's next record (what the manipulator sets).
  void SetPriority(int priority);

 protected:
  int sync() override;
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  struct PendingLine {
    std::string buffer_;
    int priority_ = LOG_DEBUG;
  };

  qn::Mutex mutex_;
  std::map<std::thread::id, PendingLine> pending_ QN_GUARDED_BY(mutex_);
  const int facility_;
  static constexpr size_t kIdentSize = 50;  // 49 characters and the NUL
  char ident_[kIdentSize] = {};  // openlog keeps this pointer: it lives as long as the object
};

// A std::clog buffer that writes each flushed line to file descriptor 2, exactly as written.
// For the build that logs to standard error: unlike the standard buffer, it keeps lines of
// different threads apart, and a standard error that fails never stops the writer: a line that
// it does not take within 100 ms (a full pipe whose reader stalls) is dropped, and so is every
// line after it until it takes a note of how many were dropped; a closed pipe drops them
// likewise (with SIGPIPE ignored, as the daemon does). With priority prefixes (for the
// journal's stream), each line starts with "<N>", N the priority the thread set last before
// the line's first character, so a line written in several statements carries the first
// one's; without them, priorities have no effect.
//
// Threads: as Log, any thread may write; each thread's line goes out at its flush, one line
// at a time.
class StderrLog : public std::streambuf {
 public:
  // Installs a new, never deleted StderrLog as the buffer of std::clog, with priority
  // prefixes when standard error is the journal's stream. Main thread, before other
  // threads log.
  static void Install();

  explicit StderrLog(bool priorityPrefixes = false);
  ~StderrLog() override;  // sends no pending line
  StderrLog(const StderrLog&) = delete;
  StderrLog& operator=(const StderrLog&) = delete;

  // Priority of the lines the calling thread starts from now on (what the manipulator sets).
  void SetPriority(int priority);

 protected:
  int sync() override;
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  // Writes `text` in pieces that standard error takes without blocking; false when it does
  // not take all of it within `waitMs` per piece.
  bool Write(const std::string& text, int waitMs) QN_REQUIRES(writeMutex_);

  qn::Mutex mutex_;
  std::map<std::thread::id, std::string> pending_ QN_GUARDED_BY(mutex_);
  qn::Mutex writeMutex_;
  size_t dropped_ QN_GUARDED_BY(writeMutex_) = 0;  // lines dropped since the last one taken
  const bool socket_;  // standard error is a socket (the journal's): sent without waiting
  // Appends to the calling thread's pending text, prefixing the lines it starts.
  void Append(std::string& pending, const char* s, size_t n) QN_REQUIRES(mutex_);
  const bool priorityPrefixes_;
  const uint64_t serial_;  // tells this buffer's per-thread line state from another's
};

namespace qn_detail {
// vsnprintf into at most 254 characters.
std::string FormatLogText(const char* format, ...);
}  // namespace qn_detail

// printf into a string of at most 254 characters (longer output is cut). `format` is
// left unchanged. A template, since a variable argument list cannot start from a
// reference parameter. Any thread.
template <typename... Args>
std::string logPrintf(std::string& format, const Args&... args) {
  return qn_detail::FormatLogText(format.c_str(), args...);
}
