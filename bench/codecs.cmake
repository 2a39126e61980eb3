# In-house video codecs: the SVC picture operations and RVK1 (VP8) through the
# codec front end, each measured against the library call it stands on.
if(TARGET rvk_codecs)
  kestov_add_bench(NAME codecs_img_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_img_bench.cpp
    LIBS rvk_codecs)
  kestov_add_bench(NAME codecs_rvk1_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_rvk1_bench.cpp
    LIBS rvk_codecs)
endif()
