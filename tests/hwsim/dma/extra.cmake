# The DMA controller model's logic as a library of its own, for its unit tests.
#
# The model reads memory through MemoryView, so the dma_* tests run it on a
# fake memory without the shim; the shim builds the same sources, with the
# Device glue and the board adapter, into libqnhwsim.so.
set(QNHWSIM_DMA_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB QNHWSIM_DMA_MODEL_SOURCES CONFIGURE_DEPENDS ${QNHWSIM_DMA_DIR}/*.cpp)
list(FILTER QNHWSIM_DMA_MODEL_SOURCES EXCLUDE REGEX "/(dma_device|board_memory_view)\\.cpp$")

add_library(qnhwsim_dma_model STATIC ${QNHWSIM_DMA_MODEL_SOURCES})
target_include_directories(qnhwsim_dma_model PUBLIC ${QNHWSIM_DMA_DIR}/..)
# The annotated mutex of the daemon's runtime (header only).
target_include_directories(qnhwsim_dma_model PUBLIC ${PROJECT_SOURCE_DIR}/src)
qn_project_target(qnhwsim_dma_model)

# tests/CMakeLists.txt makes qnhwsim_dma_tests from tests/dma_*_test.cpp after
# this file is read; link the model into it once this directory is done.
function(qnhwsim_dma_link_model_into_tests)
  target_link_libraries(qnhwsim_dma_tests PRIVATE qnhwsim_dma_model)
endfunction()
cmake_language(DEFER CALL qnhwsim_dma_link_model_into_tests)
