// The syslog and standard-error line buffers, the priority manipulator, logPrintf.
#include "log/log.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// How long a line may wait for standard error to take it (a reader that is slow, not gone).
constexpr int kFullWaitMs = 100;
// Pieces of at most this size: a pipe that polls writable takes one without blocking.
constexpr size_t kPieceBytes = PIPE_BUF;

bool IsSocket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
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
    : socket_(IsSocket(STDERR_FILENO)),
      priorityPrefixes_(priorityPrefixes),
      serial_(nextStderrLogSerial++) {}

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
  qn::MutexLocker lock(writeMutex_);
  if (dropped_ > 0) {
    // A warning, for the journal too.
    const std::string note = std::string(priorityPrefixes_ ? "<4>" : "") + "(" +
                             std::to_string(dropped_) +
                             " log lines dropped: standard error took nothing)\n";
    if (!Write(note, 0)) {
      ++dropped_;
      return 0;
    }
    dropped_ = 0;
  }
  if (!Write(line, kFullWaitMs))
    dropped_ = 1;
  return 0;
}

bool StderrLog::Write(const std::string& text, int waitMs) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    pollfd writable = {STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&writable, 1, waitMs);
    if (ready < 0 && errno == EINTR)
      continue;
    // Nothing taken in time, or an error (a pipe whose reader has gone shows POLLERR).
    if (ready <= 0 || (writable.revents & POLLOUT) == 0)
      return false;
    const size_t piece = left < kPieceBytes ? left : kPieceBytes;
    const ssize_t written = socket_ ? send(STDERR_FILENO, data, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                                    : write(STDERR_FILENO, data, piece);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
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
