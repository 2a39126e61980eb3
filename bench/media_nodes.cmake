# Voice-quality nodes: the nine-node chain on one 10 ms block.
if(TARGET cir_nodes)
  kestov_add_bench(NAME media_nodes_vqe_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_nodes_vqe_bench.cpp
    LIBS cir_nodes cir_util cir_core)
endif()
