# Links libatomic into every program when the target needs it for atomics: Debian armel
# (ARMv5TE code, the Pi Zero and Pi 1 build) has no 64-bit exclusives and calls __atomic_*_8
# in libatomic, and clang asks libatomic whether an atomic is lock-free; g++ on armhf, arm64
# and amd64 inlines both.
include(CheckCXXSourceCompiles)
set(qn_atomic_probe [=[
#include <atomic>
#include <cstdint>
std::atomic<int64_t> counter{0};
std::atomic<int> flag{0};
int main() { counter.fetch_add(1); return static_cast<int>(counter.load()) + flag.is_lock_free(); }
]=])
check_cxx_source_compiles("${qn_atomic_probe}" QN_ATOMIC_INLINE)
if(NOT QN_ATOMIC_INLINE)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${qn_atomic_probe}" QN_ATOMIC_IN_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT QN_ATOMIC_IN_LIBATOMIC)
    message(FATAL_ERROR "atomics link neither inline nor with libatomic")
  endif()
  link_libraries(atomic)
endif()
