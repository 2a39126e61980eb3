// MJPEG reader: a file of three images made by ffmpeg is cut at each FF D9
// into images that djpeg decodes; a cut file, a read-only file, markers
// across the reader's buffer and frames too small for an image.
#include "media/format/cir_fmt_mjpeg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "media/format/tests/cir_format_test_util.h"

namespace {

class MjpegTest : public ZoneTest {
 protected:
  std::string MakeMjpeg(const std::string& name, int frames) {
    const std::string path = dir_.File(name);
    int rc = 0;
    RunTool(std::string(CIR_TEST_FFMPEG) + " -v error -y -f lavfi -i testsrc=size=320x240:rate=5 -frames:v " +
            std::to_string(frames) + " -f mjpeg '" + path + "' 2>&1",
        &rc);
    EXPECT_EQ(0, rc);
    return path;
  }
  // Every image of a reader, and the end-of-file flags that came with them.
  std::vector<std::vector<uint8_t>> ReadImages(const std::string& path, std::vector<bool>* eofs,
                                               uint32_t room = 1048576) {
    std::vector<std::vector<uint8_t>> out;
    cir_mjpeg_t* r = cir_fmt_mjpeg_create(path.c_str());
    EXPECT_NE(nullptr, r);
    if (!r) return out;
    // A frame over a buffer of exactly `room` bytes.
    std::vector<uint8_t> buf(room);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 0, "test");
    cir_frame_set_buf_with_offset(f, buf.data(), room);
    for (;;) {
      bool eof = false;
      const int32_t n = cir_fmt_mjpeg_read(r, f, &eof);
      if (n <= 0) {
        EXPECT_EQ(0, n);
        EXPECT_TRUE(eof);
        break;
      }
      EXPECT_EQ(static_cast<uint32_t>(n), cir_frame_get_payload_len(f));
      out.emplace_back(cir_frame_get_payload(f), cir_frame_get_payload(f) + n);
      if (eofs) eofs->push_back(eof);
    }
    Release(f);
    cir_fmt_mjpeg_release(r);
    return out;
  }
};

TEST_F(MjpegTest, FfmpegFileGivesThreeImagesThatDjpegDecodes) {
  const std::string path = MakeMjpeg("three.mjpeg", 3);
  std::vector<bool> eofs;
  const auto images = ReadImages(path, &eofs);
  ASSERT_EQ(3u, images.size());
  size_t total = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& img = images[i];
    ASSERT_GE(img.size(), 4u);
    EXPECT_EQ(0xFF, img[0]);
    EXPECT_EQ(0xD8, img[1]);
    EXPECT_EQ(0xFF, img[img.size() - 2]);
    EXPECT_EQ(0xD9, img[img.size() - 1]);
    EXPECT_FALSE(eofs[i]);
    total += img.size();
    const std::string jpg = dir_.File("img" + std::to_string(i) + ".jpg");
    WriteAll(jpg, img);
    int rc = 0;
    const std::string ppm = RunTool(std::string(CIR_TEST_DJPEG) + " -pnm '" + jpg + "'", &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, ppm.rfind("P6\n320 240\n", 0));
  }
  EXPECT_EQ(static_cast<size_t>(FileSize(path)), total);
}

TEST_F(MjpegTest, CutFileGivesThePartialImageWithTheEndFlag) {
  const std::string whole = MakeMjpeg("two.mjpeg", 2);
  const std::vector<uint8_t> bytes = ReadAll(whole);
  const auto images = ReadImages(whole, nullptr);
  ASSERT_EQ(2u, images.size());
  const size_t cut = images[0].size() + images[1].size() / 2;
  const std::string path = dir_.File("cut.mjpeg");
  WriteAll(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
  std::vector<bool> eofs;
  const auto parts = ReadImages(path, &eofs);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ(images[0], parts[0]);
  EXPECT_FALSE(eofs[0]);
  EXPECT_EQ(images[1].size() / 2, parts[1].size());
  EXPECT_TRUE(eofs[1]);
}

TEST_F(MjpegTest, ReadOnlyFileReads) {
  const std::string path = MakeMjpeg("ro.mjpeg", 1);
  ASSERT_EQ(0, chmod(path.c_str(), 0444));
  EXPECT_EQ(1u, ReadImages(path, nullptr).size());
  EXPECT_EQ(nullptr, cir_fmt_mjpeg_create(dir_.File("missing.mjpeg").c_str()));
  EXPECT_TRUE(log_.HasPart("open failed"));
}

TEST_F(MjpegTest, MarkersAcrossTheBufferAndFramesTooSmall) {
  // An FF as the last byte of the reader's 64 KiB buffer, its D9 the first
  // of the next fill; then a lone D9 and FF FF D9.
  std::vector<uint8_t> bytes(65536, 0x11);
  bytes[65535] = 0xFF;
  bytes.push_back(0xD9);
  const std::vector<uint8_t> second = {0xD9, 0x22, 0xFF, 0xFF, 0xD9};
  bytes.insert(bytes.end(), second.begin(), second.end());
  const std::string path = dir_.File("edge.mjpeg");
  WriteAll(path, bytes);
  const auto images = ReadImages(path, nullptr);
  ASSERT_EQ(2u, images.size());
  EXPECT_EQ(65537u, images[0].size());
  EXPECT_EQ(second, images[1]);
  // A frame smaller than an image takes what fits; the next read goes on.
  const auto pieces = ReadImages(path, nullptr, 40000);
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ(40000u, pieces[0].size());
  EXPECT_EQ(25537u, pieces[1].size());
  // Seek back to the start.
  cir_mjpeg_t* r = cir_fmt_mjpeg_create(path.c_str());
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 70000, "test");
  EXPECT_EQ(65537, cir_fmt_mjpeg_read(r, f, nullptr));
  EXPECT_EQ(0, cir_fmt_mjpeg_seek(r, 0));
  EXPECT_EQ(65537, cir_fmt_mjpeg_read(r, f, nullptr));
  Release(f);
  cir_fmt_mjpeg_release(r);
}

}  // namespace
