# The bus model compiled into a test of its own, with this build's sanitizers (the
# shim itself carries none), so that ThreadSanitizer sees its locking.
file(GLOB QNHWSIM_I2C_MODEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/i2c/*.cpp)
list(FILTER QNHWSIM_I2C_MODEL_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_executable(qnhwsim_i2c_threads_test
  ${CMAKE_CURRENT_SOURCE_DIR}/i2c/i2c_bus_threads_test.cpp
  ${QNHWSIM_I2C_MODEL_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/core/command_words.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/real_libc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board/content_descriptor.cpp)
target_include_directories(qnhwsim_i2c_threads_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/core)
target_link_libraries(qnhwsim_i2c_threads_test PRIVATE GTest::gtest_main Threads::Threads
  ${CMAKE_DL_LIBS})
qn_project_target(qnhwsim_i2c_threads_test)
include(GoogleTest)
gtest_discover_tests(qnhwsim_i2c_threads_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240)

# The timing side of the bus model (clock, wire time, pacing, OLAT record, interrupt times).
add_executable(qnhwsim_i2c_timing_test
  ${CMAKE_CURRENT_SOURCE_DIR}/i2c/i2c_bus_timing_test.cpp
  ${QNHWSIM_I2C_MODEL_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/core/command_words.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/real_libc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/board/content_descriptor.cpp)
target_include_directories(qnhwsim_i2c_timing_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/core)
target_link_libraries(qnhwsim_i2c_timing_test PRIVATE GTest::gtest_main Threads::Threads
  ${CMAKE_DL_LIBS})
qn_project_target(qnhwsim_i2c_timing_test)
gtest_discover_tests(qnhwsim_i2c_timing_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 240)
