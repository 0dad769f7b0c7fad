# Test mechanics of a cross-built tree (cmake/toolchain-armhf.cmake): every test program runs
# under CMAKE_CROSSCOMPILING_EMULATOR, so GoogleTest discovery waits for ctest (a build-time
# listing would run the emulator during the build), and every test's TIMEOUT grows by
# QN_CROSS_TIMEOUT_SCALE for emulated, thread-heavy tests. Nothing changes in a native tree.
# Test harnesses start programs of the tree through tests/cross (qn_cross_command).
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# ctest runs the tests through qn-cross-run, which starts the toolchain's emulator.
# The emulator and the arguments it is always given (none, or the CPU and the loader root:
# cmake/toolchain-armel.cmake); the arguments have no spaces.
set(QN_CROSS_EMULATOR_ARG_LIST ${CMAKE_CROSSCOMPILING_EMULATOR})
list(POP_FRONT QN_CROSS_EMULATOR_ARG_LIST QN_CROSS_EMULATOR)
list(JOIN QN_CROSS_EMULATOR_ARG_LIST " " QN_CROSS_EMULATOR_ARGS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qn-cross-run.in ${CMAKE_BINARY_DIR}/qn-cross-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qn-cross-run)

set(QN_CROSS_TIMEOUT_SCALE 15 CACHE STRING
    "Factor applied to every test TIMEOUT in a cross-built tree (emulated tests run 10-20x slower)")
set(QN_CROSS_TOOLS_DIR "" CACHE PATH
    "Target machine copies of the system tools that tests start under the simulator")

# ctest reads this file before the tests of any directory are defined (TEST_INCLUDE_FILES of
# the top directory come first), so it sees every set_tests_properties, the discovered
# tests' included.
configure_file(${CMAKE_CURRENT_LIST_DIR}/QnCrossTimeouts.cmake.in
               ${CMAKE_BINARY_DIR}/QnCrossTimeouts.cmake @ONLY)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_BINARY_DIR}/QnCrossTimeouts.cmake)
