# Crypto wrappers, random generator, elliptic-curve keys and the key-value store.
if(TARGET osm_crypto)
  kestov_add_bench(NAME runtime_crypto_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_crypto_bench.cpp
                   LIBS osm_crypto)
endif()
