# Dispatch layer benchmarks: serial-queue post-to-run latency and throughput.
if(TARGET kdispatch)
  kestov_add_bench(NAME compat_dispatch_queue_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_dispatch_queue_bench.cpp
    LIBS dispatch::dispatch)
endif()
