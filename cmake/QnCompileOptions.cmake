# Warning flags for project code and the sanitizer switch.
#
# qn_project_target(<target>) gives a target the project's warning set; third-party
# headers are brought in as SYSTEM include directories so they never trip it.

set(QN_WARNINGS -Wall -Wextra -Werror)
# Clang checks the lock annotations of src/thread/thread_annotations.h. On by default with
# clang; a tree that asks for it (the clang preset) with another compiler fails to configure.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(qn_thread_safety_default ON)
else()
  set(qn_thread_safety_default OFF)
endif()
option(QN_THREAD_SAFETY "Check the lock annotations (clang's -Wthread-safety)"
       ${qn_thread_safety_default})
if(QN_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QN_THREAD_SAFETY needs clang; ${CMAKE_CXX_COMPILER} is "
                        "${CMAKE_CXX_COMPILER_ID}")
  endif()
  list(APPEND QN_WARNINGS -Wthread-safety)
  # The analysis must see the project's annotations: the probe compiles with its lock held and
  # fails to compile without it, or this tree would check nothing.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  foreach(probe locked unlocked)
    if(probe STREQUAL "unlocked")
      set(qn_probe_define -DQN_PROBE_UNLOCKED)
    else()
      set(qn_probe_define "")
    endif()
    try_compile(qn_probe_${probe} "${CMAKE_BINARY_DIR}/thread-safety-probe/${probe}"
                SOURCES "${CMAKE_CURRENT_LIST_DIR}/thread_safety_probe.cpp"
                COMPILE_DEFINITIONS -Wthread-safety -Werror ${qn_probe_define}
                CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
                CXX_STANDARD 17
                OUTPUT_VARIABLE qn_probe_output)
    if(probe STREQUAL "locked" AND NOT qn_probe_${probe})
      message(FATAL_ERROR "The lock analysis probe does not compile with its lock held:\n"
                          "${qn_probe_output}")
    elseif(probe STREQUAL "unlocked" AND qn_probe_${probe})
      message(FATAL_ERROR "-Wthread-safety let a guarded write without its lock compile: the "
                          "annotations of src/thread/thread_annotations.h are not checked")
    endif()
  endforeach()
  unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
  message(STATUS "Lock analysis: -Wthread-safety refuses an unguarded write")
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
