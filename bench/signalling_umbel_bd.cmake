# Big-data transfer between two participant instances over loopback: paced
# time of 1 MB at 1 ms and the receiver's memory per message.
if(TARGET qrn_umbel)
  kestov_add_bench(NAME signalling_umbel_bd_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_umbel_bd_bench.cpp
    LIBS qrn_umbel)
endif()
