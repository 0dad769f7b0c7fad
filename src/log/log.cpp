// The syslog and standard-error line buffers, the priority manipulator, logPrintf.
#include "log/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "log/journal_stream.h"

namespace {
constexpr size_t kFormatBufferSize = 256;
// vsnprintf gets one byte less than the buffer: at most 254 characters and the NUL.
constexpr size_t kFormatLimit = kFormatBufferSize - 1;

// Writes all of `text` to standard error, retrying after signals and short writes.
void WriteStandardError(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// The calling thread's priority and place in its line for the StderrLog it wrote through
// last (`owner`; 0: none yet). Per thread, so it needs no lock; trivially destructible, so
// the destructors that run in exit() may still log.
struct ThreadLine {
  uint64_t owner = 0;
  int priority = LOG_DEBUG;
  bool atLineStart = true;
};
thread_local ThreadLine threadLine;

// The calling thread's line state for `owner`. Coming from another buffer, it starts at
// LOG_DEBUG, and at a line start unless `pending` (its text in `owner`) ends within a line.
ThreadLine& ThreadLineOf(uint64_t owner, const std::string* pending) {
  if (threadLine.owner != owner) {
    const bool atLineStart = pending == nullptr || pending->empty() || pending->back() == '\n';
    threadLine = ThreadLine{owner, LOG_DEBUG, atLineStart};
  }
  return threadLine;
}

std::atomic<uint64_t> nextStderrLogSerial{1};
}  // namespace

std::ostream& operator<<(std::ostream& os, const LogPriority& p) {
  if (auto* log = dynamic_cast<Log*>(os.rdbuf())) {
    log->SetPriority(p);
  } else if (auto* stderrLog = dynamic_cast<StderrLog*>(os.rdbuf())) {
    stderrLog->SetPriority(p);
  }
  return os;
}

void Log::Init(std::string ident, int facility) {
  std::clog.rdbuf(new Log(std::move(ident), facility));
}

void Log::Init(std::string ident) {
  Init(std::move(ident), LOG_LOCAL0);
}

Log::Log(std::string ident, int facility) : facility_(facility) {
  const size_t length = strnlen(ident.c_str(), kIdentSize - 1);
  memcpy(ident_, ident.c_str(), length);
  ident_[length] = '\0';
  openlog(ident_, LOG_PID, facility_);
}

Log::~Log() = default;

void Log::SetPriority(int priority) {
  qn::MutexLocker lock(mutex_);
  pending_[std::this_thread::get_id()].priority_ = priority;
}

int Log::sync() {
  PendingLine line;
  {
    qn::MutexLocker lock(mutex_);
    auto entry = pending_.find(std::this_thread::get_id());
    if (entry == pending_.end() || entry->second.buffer_.empty()) {
      return 0;
    }
    line = std::move(entry->second);
    // Gone entry == empty line at LOG_DEBUG, the state after a record.
    pending_.erase(entry);
  }
  syslog(line.priority_, "%s", line.buffer_.c_str());
  return 0;
}

int Log::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    sync();
    return traits_type::eof();
  }
  qn::MutexLocker lock(mutex_);
  pending_[std::this_thread::get_id()].buffer_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize Log::xsputn(const char* s, std::streamsize n) {
  qn::MutexLocker lock(mutex_);
  pending_[std::this_thread::get_id()].buffer_.append(s, static_cast<size_t>(n));
  return n;
}

void StderrLog::Install() {
  std::clog.rdbuf(new StderrLog(qn::log::StandardErrorIsJournal()));
}

StderrLog::StderrLog(bool priorityPrefixes)
    : priorityPrefixes_(priorityPrefixes), serial_(nextStderrLogSerial++) {}

StderrLog::~StderrLog() = default;

void StderrLog::SetPriority(int priority) {
  if (!priorityPrefixes_) {
    return;
  }
  qn::MutexLocker lock(mutex_);
  const auto entry = pending_.find(std::this_thread::get_id());
  ThreadLineOf(serial_, entry == pending_.end() ? nullptr : &entry->second).priority = priority;
}

void StderrLog::Append(std::string& pending, const char* s, size_t n) {
  if (!priorityPrefixes_) {
    pending.append(s, n);
    return;
  }
  ThreadLine& line = ThreadLineOf(serial_, &pending);
  qn::log::AppendWithPriorityPrefixes(pending, s, n, line.priority, line.atLineStart);
}

int StderrLog::sync() {
  std::string line;
  {
    qn::MutexLocker lock(mutex_);
    auto entry = pending_.find(std::this_thread::get_id());
    if (entry == pending_.end()) {
      return 0;
    }
    line = std::move(entry->second);
    pending_.erase(entry);
  }
  WriteStandardError(line);
  return 0;
}

int StderrLog::overflow(int c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    sync();
    return traits_type::eof();
  }
  const char character = traits_type::to_char_type(c);
  qn::MutexLocker lock(mutex_);
  Append(pending_[std::this_thread::get_id()], &character, 1);
  return c;
}

std::streamsize StderrLog::xsputn(const char* s, std::streamsize n) {
  qn::MutexLocker lock(mutex_);
  Append(pending_[std::this_thread::get_id()], s, static_cast<size_t>(n));
  return n;
}

namespace qn_detail {
std::string FormatLogText(const char* format, ...) {
  char buffer[kFormatBufferSize] = {};
  va_list arguments;
  va_start(arguments, format);
  (void)vsnprintf(buffer, kFormatLimit, format, arguments);
  va_end(arguments);
  return buffer;
}
}  // namespace qn_detail
