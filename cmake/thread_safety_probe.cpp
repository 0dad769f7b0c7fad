// Compiled at configure time by cmake/QnCompileOptions.cmake: with QN_PROBE_UNLOCKED the
// guarded counter is written without its lock, which the lock analysis must refuse.
#include "thread/mutex.h"

namespace {

class Counter {
 public:
  void add() {
#ifdef QN_PROBE_UNLOCKED
    ++count_;
#else
    qn::MutexLocker locker(mutex_);
    ++count_;
#endif
  }

 private:
  qn::Mutex mutex_;
  int count_ QN_GUARDED_BY(mutex_) = 0;
};

}  // namespace

void qnThreadSafetyProbe() {
  Counter counter;
  counter.add();
}
