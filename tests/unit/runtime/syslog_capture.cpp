// Records the test binary's syslog calls (the interposer of tests/e2e/harness replaces them).
#include "syslog_capture.h"

#include "syslog_interposer.h"
#include "thread/mutex.h"

namespace {
// Keeps a mutex-guarded list of the syslog records of the test process. The interposer adds to it
// through OnSyslogRecord, and tests read a copy or clear it. The openlog values are asked of the
// interposer instead, so clearing does not reset them.
qn::Mutex captureMutex;
std::vector<SyslogRecord> records QN_GUARDED_BY(captureMutex);
}  // namespace

namespace qn::syslog_interposer {

void OnSyslogRecord(const Record& r) {
  qn::MutexLocker lock(captureMutex);
  // A null identity becomes an empty string, since a std::string cannot be built from a null
  // pointer.
  records.push_back({r.priority, r.text, r.open.ident ? r.open.ident : "", r.format});
}

}  // namespace qn::syslog_interposer

void SyslogCapture::Clear() {
  qn::MutexLocker lock(captureMutex);
  records.clear();
}

std::vector<SyslogRecord> SyslogCapture::Records() {
  qn::MutexLocker lock(captureMutex);
  return records;
}

int SyslogCapture::OpenlogOption() {
  const qn::syslog_interposer::Openlog open = qn::syslog_interposer::LastOpenlog();
  // -1 tells a test that the log is not open.
  return open.opened ? open.option : -1;
}

int SyslogCapture::OpenlogFacility() {
  const qn::syslog_interposer::Openlog open = qn::syslog_interposer::LastOpenlog();
  return open.opened ? open.facility : -1;
}
