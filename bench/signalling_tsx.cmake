# Signalling transactions: a flood of distinct requests at one transport,
# with resident memory during and after it.
if(TARGET qrn_signalling)
  kestov_add_bench(NAME signalling_tsx_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_tsx_bench.cpp
                   LIBS qrn_signalling)
endif()
