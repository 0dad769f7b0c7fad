# Sanitizer options built into every program of a sanitizer tree.
#
# The runtimes ask the program itself for its default options (__asan_default_options and its
# siblings) before they read ASAN_OPTIONS and the like, so a test run by ctest, by hand or by
# another test as a child process gets the same options that scripts/test exports, and the
# suppressions of tests/*.supp; an option set in the environment still wins. Every executable target created
# after this file is included links the one object that defines them, whatever directory it is
# in, so a new suite needs nothing of its own.

if(NOT QN_SANITIZER_FLAGS)
  return()
endif()

# The suppression files are built into the programs as text (__tsan_default_suppressions and
# __lsan_default_suppressions), not named by path: a program run by a test as another user
# (nobody) could not read them in a checkout that user cannot enter, such as one under /root.
function(qn_suppressions_literal file out)
  file(READ "${file}" text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n\"\n  \"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
qn_suppressions_literal("${PROJECT_SOURCE_DIR}/tests/tsan.supp" QN_TSAN_SUPPRESSIONS)
qn_suppressions_literal("${PROJECT_SOURCE_DIR}/tests/lsan.supp" QN_LSAN_SUPPRESSIONS)
configure_file("${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.c.in"
               "${PROJECT_BINARY_DIR}/qn_sanitizer_defaults.c" @ONLY)
add_library(qn_sanitizer_defaults OBJECT "${PROJECT_BINARY_DIR}/qn_sanitizer_defaults.c")
target_compile_options(qn_sanitizer_defaults PRIVATE -Wall -Wextra -Werror)

link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:qn_sanitizer_defaults>")
