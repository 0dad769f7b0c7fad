// Whether standard error is the journal's stream, and the priority prefix the journal reads.
#include "log/journal_stream.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qn::log {

namespace {

// Reads the decimal number at `text` up to `end` (a character that must follow it).
bool ParseDecimal(const char*& text, char end, uint64_t& value) {
  if (*text < '0' || *text > '9') {
    return false;  // also refuses the sign and blanks strtoull would skip
  }
  char* after = nullptr;
  errno = 0;
  const unsigned long long parsed = strtoull(text, &after, 10);
  if (errno != 0 || *after != end) {
    return false;
  }
  value = parsed;
  text = after;
  return true;
}

}  // namespace

bool IsJournalStream(const char* journalStream, int fd) {
  if (journalStream == nullptr) {
    return false;
  }
  uint64_t device = 0;
  uint64_t inode = 0;
  const char* text = journalStream;
  if (!ParseDecimal(text, ':', device)) {
    return false;
  }
  ++text;
  if (!ParseDecimal(text, '\0', inode)) {
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return false;
  }
  return static_cast<uint64_t>(status.st_dev) == device &&
         static_cast<uint64_t>(status.st_ino) == inode;
}

bool StandardErrorIsJournal() {
  return IsJournalStream(getenv("JOURNAL_STREAM"), STDERR_FILENO);
}

void AppendWithPriorityPrefixes(std::string& out, const char* text, size_t n, int priority,
                                bool& atLineStart) {
  const char prefix[] = {'<', static_cast<char>('0' + LOG_PRI(priority)), '>'};
  for (size_t i = 0; i < n; ++i) {
    if (atLineStart) {
      out.append(prefix, sizeof prefix);
    }
    out.push_back(text[i]);
    atLineStart = text[i] == '\n';
  }
}

}  // namespace qn::log
