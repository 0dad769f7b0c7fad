# The DMA PWM engine (namespace wpp) and the VideoCore mailbox module.
add_library(qn_dma STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mailbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mailbox_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_cpuinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_hardware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_pwm_pin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dma_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_end.cpp
)
target_include_directories(qn_dma PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(qn_dma PRIVATE qn_bcm_host)
# /dev/mem offsets reach past 2 GiB (a Pi 4's peripherals sit at 0xFE000000); 32-bit ARM needs a 64-bit off_t.
target_compile_definitions(qn_dma PRIVATE _FILE_OFFSET_BITS=64)
qn_project_target(qn_dma)
