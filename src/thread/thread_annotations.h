// Clang thread-safety annotations: which lock guards which data, checked by -Wthread-safety.
#pragma once

// Expand to nothing on compilers without the analysis (g++), so every build reads the same.
#if defined(__clang__)
#define QN_TSA(x) __attribute__((x))
#else
#define QN_TSA(x)
#endif

// A class whose objects are locks (qn::Mutex).
#define QN_CAPABILITY(name) QN_TSA(capability(name))
// A class whose objects hold a lock for their lifetime (qn::MutexLocker).
#define QN_SCOPED_CAPABILITY QN_TSA(scoped_lockable)
// The member may be read or written only while the named lock is held.
#define QN_GUARDED_BY(lock) QN_TSA(guarded_by(lock))
// What the pointer points to may be used only while the named lock is held.
#define QN_PT_GUARDED_BY(lock) QN_TSA(pt_guarded_by(lock))
// The function must be called with the named locks held.
#define QN_REQUIRES(...) QN_TSA(requires_capability(__VA_ARGS__))
// The function must be called without the named locks held (it takes them itself).
#define QN_EXCLUDES(...) QN_TSA(locks_excluded(__VA_ARGS__))
// The function takes the named locks (the object itself when none is named).
#define QN_ACQUIRE(...) QN_TSA(acquire_capability(__VA_ARGS__))
// The function gives the named locks back (the object itself when none is named).
#define QN_RELEASE(...) QN_TSA(release_capability(__VA_ARGS__))
// The function tries to take the lock and returns `result` when it did.
#define QN_TRY_ACQUIRE(...) QN_TSA(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to the named lock.
#define QN_RETURN_CAPABILITY(lock) QN_TSA(lock_returned(lock))
// The analysis cannot follow this function; say why where it is used.
#define QN_NO_THREAD_SAFETY_ANALYSIS QN_TSA(no_thread_safety_analysis)
