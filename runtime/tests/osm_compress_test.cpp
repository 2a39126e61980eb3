#include "runtime/osm_compress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Repetitive text with some noise, so levels produce different outputs.
    v[i] = (i % 7 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("signalling content "[i % 19]);
  }
  return v;
}

std::string temp_path(const char* tag) {
  char path[64];
  snprintf(path, sizeof(path), "/tmp/osm_compress_%s_%d", tag, static_cast<int>(getpid()));
  return path;
}

void write_file(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

int run_python(const std::string& code) { return system(("python3 -c \"" + code + "\"").c_str()); }

}  // namespace

TEST(OsmCompress, OutputDecompressesWithPythonZlib) {
  auto data = sample(20000);
  std::string raw = temp_path("raw");
  write_file(raw, data.data(), data.size());
  const int levels[] = {0, 1, 2, 7};
  std::string check = "import zlib,sys; raw=open('" + raw + "','rb').read(); bad=[p for p in sys.argv[1:] if zlib.decompress(open(p,'rb').read()) != raw]; print(bad); sys.exit(1 if bad else 0)";
  std::string args;
  std::vector<std::string> packed;
  for (int level : levels) {
    std::vector<uint8_t> out(data.size() + 1024);
    int n = osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, level, data.data(), data.size(), out.data(), out.size());
    ASSERT_GT(n, 0) << level;
    packed.push_back(temp_path(("packed" + std::to_string(level)).c_str()));
    write_file(packed.back(), out.data(), static_cast<size_t>(n));
    args += " " + packed.back();
  }
  EXPECT_EQ(system(("python3 -c \"" + check + "\"" + args).c_str()), 0);
  unlink(raw.c_str());
  for (const auto& p : packed) unlink(p.c_str());
}

TEST(OsmCompress, PythonZlibOutputDecompresses) {
  auto data = sample(30000);
  std::string raw = temp_path("praw"), packed = temp_path("ppacked");
  write_file(raw, data.data(), data.size());
  ASSERT_EQ(run_python("import zlib; open('" + packed + "','wb').write(zlib.compress(open('" + raw +
                       "','rb').read(), 6))"),
            0);
  auto z = read_file(packed);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, z.data(), z.size(), out.data(), out.size()),
            static_cast<int>(data.size()));
  EXPECT_EQ(out, data);
  unlink(raw.c_str());
  unlink(packed.c_str());
}

TEST(OsmCompress, LevelsMapToZlibLevels) {
  EXPECT_EQ(osm_compress_level_to_zlib(0), 0);
  EXPECT_EQ(osm_compress_level_to_zlib(1), 1);
  EXPECT_EQ(osm_compress_level_to_zlib(2), 9);
  EXPECT_EQ(osm_compress_level_to_zlib(7), -1);
  EXPECT_EQ(osm_compress_level_to_zlib(-5), -1);
  // The zlib header's level bits tell the level used: 9 -> 0x78 0xda, default -> 0x78 0x9c, 1 -> 0x78 0x01.
  auto data = sample(4000);
  std::vector<uint8_t> out(8000);
  struct {
    int level;
    uint8_t flg;
  } cases[] = {{2, 0xda}, {7, 0x9c}, {1, 0x01}};
  for (auto c : cases) {
    ASSERT_GT(osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, c.level, data.data(), data.size(), out.data(), out.size()), 0);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], c.flg) << "level " << c.level;
  }
}

TEST(OsmCompress, FailuresAreLoggedAndGiveMinusOne) {
  LogCapture cap;
  auto data = sample(5000);
  std::vector<uint8_t> z(6000);
  int n = osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, 1, data.data(), data.size(), z.data(), z.size());
  ASSERT_GT(n, 0);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, z.data(), n, out.data(), data.size() - 1), -1);
  EXPECT_TRUE(cap.Has("COMPRESS", "cannot z uncompress (-5)"));

  std::vector<uint8_t> tiny(10);
  EXPECT_EQ(osm_compress_compress(OSM_COMPRESS_KIND_ZLIB, 1, data.data(), data.size(), tiny.data(), tiny.size()), -1);
  EXPECT_TRUE(cap.Has("COMPRESS", "cannot z compress2 (-5)"));

  z[5] ^= 0xff;  // corrupt the deflate data
  EXPECT_EQ(osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, z.data(), n, out.data(), out.size()), -1);

  EXPECT_EQ(osm_compress_compress(0, 1, data.data(), data.size(), z.data(), z.size()), -1);
  EXPECT_TRUE(cap.Has("COMPRESS", "cannot compress, unsupported kind(0)"));
  EXPECT_EQ(osm_compress_decompress(2, z.data(), n, out.data(), out.size()), -1);
  EXPECT_TRUE(cap.Has("COMPRESS", "cannot decompress, unsupported kind(2)"));
  for (const auto& l : cap.Lines())
    if (l.tag == "COMPRESS") {
      EXPECT_EQ(l.level, 1) << l.text;
    }
}
