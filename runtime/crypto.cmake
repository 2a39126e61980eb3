# Crypto wrappers, random generator, elliptic-curve keys and the encrypted
# key-value store: one static library over LibTomCrypt and SQLite.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBTOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
find_package(SQLite3 REQUIRED)

set(OSM_CRYPTO_MODULES crypto ecc random db)

set(_osm_crypto_sources)
foreach(m IN LISTS OSM_CRYPTO_MODULES)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/osm_${m}.cpp)
    list(APPEND _osm_crypto_sources ${CMAKE_CURRENT_SOURCE_DIR}/osm_${m}.cpp)
  endif()
endforeach()

add_library(osm_crypto STATIC ${_osm_crypto_sources})
target_include_directories(osm_crypto PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(osm_crypto PUBLIC osm_runtime PRIVATE PkgConfig::LIBTOMCRYPT SQLite::SQLite3)

# The tests compare against outside tools (openssl, sqlite3, python3) found on PATH.
foreach(m IN LISTS OSM_CRYPTO_MODULES)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/osm_${m}_test.cpp)
    kestov_add_test(NAME osm_${m}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/osm_${m}_test.cpp
                    LIBS osm_crypto SQLite::SQLite3 LABELS runtime)
  endif()
endforeach()
