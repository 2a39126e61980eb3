# Participant message benchmarks: building, packing, decoding and printing
# set-up and connection messages.
if(TARGET qrn_umbel)
  kestov_add_bench(NAME signalling_umbel_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_umbel_bench.cpp
    LIBS qrn_umbel)
endif()
