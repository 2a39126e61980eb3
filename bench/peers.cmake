# The outside peers of the peer benchmarks (bench/*_peers_bench.cpp), from
# Debian: Boost.Asio (headers only) and libuv, behind one interface library.
if(NOT TARGET kestov_bench_peers)
  find_package(Boost 1.74 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
  add_library(kestov_bench_peers INTERFACE)
  target_link_libraries(kestov_bench_peers INTERFACE Boost::headers PkgConfig::LIBUV Threads::Threads)
  target_include_directories(kestov_bench_peers INTERFACE ${PROJECT_SOURCE_DIR})
endif()
