# In-house video codecs: the SVC picture operations, RVK1 (VP8) and RVK2
# (multi-resolution VP8) through the codec front end, each measured against
# the library calls it stands on.
if(TARGET rvk_codecs)
  kestov_add_bench(NAME codecs_img_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_img_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk1_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk1_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk2_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk2_bench.cpp
    LIBS rvk_codecs)
endif()
