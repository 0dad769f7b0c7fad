# Warning flags for project code and the sanitizer switch.
#
# qn_project_target(<target>) gives a target the project's warning set; third-party
# headers are brought in as SYSTEM include directories so they never trip it.

set(QN_WARNINGS -Wall -Wextra -Werror)
# Clang checks the lock annotations of src/thread/thread_annotations.h.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND QN_WARNINGS -Wthread-safety)
endif()

function(qn_project_target target)
  target_compile_options(${target} PRIVATE ${QN_WARNINGS})
endfunction()

if(QN_SANITIZE STREQUAL "address")
  set(QN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # GCC 12's instrumentation makes boost::optional inside Boost.Signals2's connect() look
  # uninitialised (a false positive reported at the caller); the plain tree keeps the check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND QN_WARNINGS -Wno-maybe-uninitialized)
  endif()
elseif(QN_SANITIZE STREQUAL "thread")
  set(QN_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QN_SANITIZE must be empty, address or thread, not '${QN_SANITIZE}'")
endif()

if(QN_SANITIZER_FLAGS)
  add_compile_options(${QN_SANITIZER_FLAGS})
  add_link_options(${QN_SANITIZER_FLAGS})
endif()
include(QnSanitizerDefaults)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
include(QnAtomic)
