# Signalling session benchmarks: 1000 concurrent requests between a client
# and a server session over loopback, and the memory of an idle session.
if(TARGET qrn_signalling)
  kestov_add_bench(NAME signalling_session_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalling_session_bench.cpp
    LIBS qrn_signalling)
endif()
