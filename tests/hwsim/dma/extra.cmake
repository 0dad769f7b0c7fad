# The DMA controller model's logic as a library of its own, and its unit tests.
#
# The model reads memory through MemoryView, so its tests run it on a fake
# memory without the shim; the shim builds the same sources (with the Device
# glue and the board adapter) into libqnhwsim.so.
set(QNHWSIM_DMA_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB QNHWSIM_DMA_MODEL_SOURCES CONFIGURE_DEPENDS ${QNHWSIM_DMA_DIR}/*.cpp)
list(FILTER QNHWSIM_DMA_MODEL_SOURCES EXCLUDE REGEX "/(dma_device|board_memory_view)\\.cpp$")

add_library(qnhwsim_dma_model STATIC ${QNHWSIM_DMA_MODEL_SOURCES})
target_include_directories(qnhwsim_dma_model PUBLIC ${QNHWSIM_DMA_DIR}/..)
set_target_properties(qnhwsim_dma_model PROPERTIES POSITION_INDEPENDENT_CODE ON)
qn_project_target(qnhwsim_dma_model)

include(GoogleTest)
file(GLOB QNHWSIM_DMA_TEST_SOURCES CONFIGURE_DEPENDS ${QNHWSIM_DMA_DIR}/../tests/dma_*_test.cpp)
add_executable(qnhwsim_dma_model_test ${QNHWSIM_DMA_TEST_SOURCES})
target_include_directories(qnhwsim_dma_model_test PRIVATE ${QNHWSIM_DMA_DIR}/../tests)
target_link_libraries(qnhwsim_dma_model_test PRIVATE qnhwsim_dma_model GTest::gtest GTest::gmock
                      GTest::gtest_main Threads::Threads)
qn_project_target(qnhwsim_dma_model_test)
gtest_discover_tests(qnhwsim_dma_model_test TEST_PREFIX "hwsim_dma." DISCOVERY_TIMEOUT 60)
