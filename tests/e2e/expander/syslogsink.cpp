// The test's own syslog socket and the parsing of the records it receives.
#include "syslogsink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qn::e2e {

namespace {

// Splits a raw record: "<134>quorrin.hid[42]: Hi" gives facility 128 (LOG_LOCAL0), priority 6
// (LOG_INFO), that identity, pid 42 and the text "Hi". On false, the entry is left untouched.
bool Parse(const std::string& raw, SyslogEntry* entry) {
  if (raw.size() < 3 || raw[0] != '<') {
    return false;
  }
  const size_t close = raw.find('>');
  // Searching from npos finds nothing, so a missing '>' is caught by the check below. The first ":
  // " ends the tag; later ones belong to the text.
  const size_t colon = raw.find(": ", close);
  if (close == std::string::npos || colon == std::string::npos) {
    return false;
  }
  const int pri = std::atoi(raw.substr(1, close - 1).c_str());
  entry->facility = pri & LOG_FACMASK;
  entry->priority = LOG_PRI(pri);
  std::string tag = raw.substr(close + 1, colon - close - 1);
  const size_t bracket = tag.find('[');
  if (bracket != std::string::npos && tag.back() == ']') {
    // atoi stops at the closing bracket. Without brackets the pid keeps its default of -1.
    entry->pid = std::atoi(tag.substr(bracket + 1).c_str());
    tag.resize(bracket);
  }
  entry->ident = tag;
  entry->text = raw.substr(colon + 2);
  return true;
}

}  // namespace

std::string SyslogEntry::Line() const {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

std::string SyslogSink::RecorderLibrary() {
  return QN_SYSLOG_RECORDER;
}

SyslogSink::SyslogSink() {
  path_ = dir_.File("log");
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  int pipeFds[2] = {-1, -1};
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot bind the syslog socket " + path_);
  }
  const int bufferSize = 4 << 20;
  // Asks for 4 MiB so that bursts fit; Linux may grant less, and the result is not checked.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  // Started last, because ReadLoop uses both the socket and the read end of the pipe.
  reader_ = std::thread([this] { ReadLoop(); });
}

SyslogSink::~SyslogSink() {
  const char stop = 'x';
  (void)write(wakeWrite_, &stop, 1);
  // The byte written above wakes the poll; joining before the closes keeps the thread from polling
  // a closed descriptor.
  reader_.join();
  close(fd_);
  close(wakeRead_);
  close(wakeWrite_);
  unlink(path_.c_str());
}

void SyslogSink::ReadLoop() {
  std::vector<char> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      continue;
    }
    // The stop is checked first, so records still queued at that moment are not collected.
    if ((fds[1].revents & POLLIN) != 0) {
      return;
    }
    // On a datagram socket one recv takes one whole record; anything beyond the buffer size is cut
    // off.
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      continue;
    }
    SyslogEntry entry;
    // Records that do not parse are dropped without a trace.
    if (Parse(std::string(buffer.data(), static_cast<size_t>(got)), &entry)) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(entry);
      changed_.notify_all();
    }
  }
}

std::vector<SyslogEntry> SyslogSink::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can walk it while the reader goes on appending.
  return entries_;
}

std::vector<std::string> SyslogSink::Lines() {
  std::vector<std::string> lines;
  for (const SyslogEntry& entry : Entries()) {
    lines.push_back(entry.Line());
  }
  return lines;
}

// Records that arrived before the call count too. match runs with mutex_ held, so it must not call
// back into the sink.
bool SyslogSink::WaitFor(const std::function<bool(const SyslogEntry&)>& match, Timeout timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t seen = 0;
  return changed_.wait_for(lock, timeout, [&] {
    // seen outlives each wake-up, so a record is offered to match once; this relies on entries_
    // only ever growing.
    for (; seen < entries_.size(); ++seen) {
      if (match(entries_[seen])) {
        return true;
      }
    }
    return false;
  });
}

bool SyslogSink::WaitForLine(const std::string& line, Timeout timeout) {
  return WaitFor([&](const SyslogEntry& entry) { return entry.Line() == line; }, timeout);
}

// Counts from the sink's creation, not from the call, so a caller waiting for repeated lines
// passes a running total.
bool SyslogSink::WaitForLineCount(const std::string& line, size_t count, Timeout timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const SyslogEntry& entry : entries_) {
      n += entry.Line() == line ? 1 : 0;
    }
    return n >= count;
  });
}

size_t SyslogSink::CountLine(const std::string& line) {
  size_t n = 0;
  for (const std::string& l : Lines()) {
    n += l == line ? 1 : 0;
  }
  return n;
}

}  // namespace qn::e2e
