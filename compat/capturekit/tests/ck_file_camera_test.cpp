// The file camera: its settings (unset, a good file, files and values that
// cannot be used), the frames it plays with their numbers stamped in, its
// sent log, and the frame-number stamp itself.
#include "compat/capturekit/ck_file_camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "compat/capturekit/ck_log.h"

namespace {

constexpr int kW = 256, kH = 16;

struct Recorder final : ckit::LogSink {
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> g(mu);
    text += message + "\n";
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/ck-file-camera-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~Folder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Frame i of the source: every byte 40 + i.
std::vector<uint8_t> SourceFrame(int i) { return std::vector<uint8_t>(ckit::I420Size(kW, kH), uint8_t(40 + i)); }

void WriteSource(const std::string& path, int frames) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> f = SourceFrame(i);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  }
}

enum class Source { kUnset, kGood, kMissing, kShort };

struct SettingCase {
  const char* what;
  Source source;
  const char* format;  // null: unset
  bool log_in_missing_folder;
  bool offered;
  const char* logged;  // part of the log line; null: no error line
};
const SettingCase kSettings[] = {
    {"unset", Source::kUnset, nullptr, false, false, nullptr},
    {"good file", Source::kGood, "256x16@60", false, true, nullptr},
    {"missing file", Source::kMissing, "256x16@60", false, false, "CK_FILE_CAMERA: cannot open "},
    {"file shorter than a frame", Source::kShort, "256x16@60", false, false, "holds no whole 256x16 frame"},
    {"default format larger than the file", Source::kGood, nullptr, false, false, "holds no whole 640x480 frame"},
    {"format that does not parse", Source::kGood, "256x16", false, false, "is not WIDTHxHEIGHT@FPS"},
    {"rate out of range", Source::kGood, "256x16@0", false, false, "is not WIDTHxHEIGHT@FPS"},
    {"sent log in a missing folder", Source::kGood, "256x16@60", true, false, "CK_FILE_CAMERA_SENT_LOG: cannot write"},
};

TEST(CkFileCamera, SettingsOfferTheCameraOrSayWhyNot) {
  Folder dir;
  WriteSource(dir / "source.i420", 3);
  {
    std::ofstream(dir / "short.i420") << "not a frame";
  }
  Recorder sink;
  ckit::LogMessage::AddLogToStream(&sink, ckit::LS_ERROR);
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.what);
    sink.text.clear();
    const std::string source = c.source == Source::kGood      ? dir / "source.i420"
                               : c.source == Source::kShort   ? dir / "short.i420"
                               : c.source == Source::kMissing ? dir / "none.i420"
                                                              : "";
    if (c.source == Source::kUnset) unsetenv("CK_FILE_CAMERA");
    else setenv("CK_FILE_CAMERA", source.c_str(), 1);
    if (c.format) setenv("CK_FILE_CAMERA_FORMAT", c.format, 1);
    else unsetenv("CK_FILE_CAMERA_FORMAT");
    setenv("CK_FILE_CAMERA_SENT_LOG", (c.log_in_missing_folder ? dir / "no/sent.txt" : dir / "sent.txt").c_str(), 1);
    std::unique_ptr<ckit::CameraProvider> p = ckit::MakeFileCameraProvider();
    EXPECT_EQ(p != nullptr, c.offered);
    if (c.logged) {
      EXPECT_NE(sink.Text().find(c.logged), std::string::npos) << sink.Text();
    } else {
      EXPECT_EQ(sink.Text(), "");
    }
    if (!p) continue;
    std::vector<ckit::CameraProvider::Device> devices;
    ASSERT_TRUE(p->Devices(&devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].unique_id, ckit::kFileCameraId);
    EXPECT_EQ(p->Open("another"), nullptr);
    std::unique_ptr<ckit::CameraDevice> cam = p->Open(ckit::kFileCameraId);
    ASSERT_NE(cam, nullptr);
    const std::vector<ckit::VideoCaptureCapability> formats = cam->Formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, kW);
    EXPECT_EQ(formats[0].height, kH);
    EXPECT_EQ(formats[0].maxFPS, 60);
    EXPECT_EQ(formats[0].videoType, ckit::VideoType::kI420);

    // Five frames: the file's three, then from its start again, each with
    // its number stamped in.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> got;
    ASSERT_TRUE(cam->Start(formats[0], [&](const uint8_t* data, size_t size) {
      std::lock_guard<std::mutex> g(mu);
      got.emplace_back(data, data + size);
      cv.notify_all();
    }));
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= 5; }));
    }
    cam->Stop();
    for (size_t i = 0; i < 5; ++i) {
      std::vector<uint8_t> want = SourceFrame(static_cast<int>(i % 3));
      ckit::StampFrameNumber(want.data(), kW, kH, static_cast<uint32_t>(i));
      EXPECT_EQ(got[i], want) << "frame " << i;
    }
    // One line per delivered frame: its number, a rising time, a CPU
    // figure that never falls.
    std::ifstream log(dir / "sent.txt");
    std::string line;
    double last_t = -1;
    long long last_cpu = -1;
    size_t lines = 0;
    while (std::getline(log, line)) {
      std::istringstream in(line);
      unsigned number = 0;
      double t = 0;
      long long cpu = -1;
      ASSERT_TRUE(in >> number >> t >> cpu) << line;
      EXPECT_EQ(number, lines);
      EXPECT_GT(t, last_t);
      EXPECT_GE(cpu, last_cpu);
      last_t = t;
      last_cpu = cpu;
      ++lines;
    }
    EXPECT_EQ(lines, got.size());
  }
  ckit::LogMessage::RemoveLogToStream(&sink);
  unsetenv("CK_FILE_CAMERA");
  unsetenv("CK_FILE_CAMERA_FORMAT");
  unsetenv("CK_FILE_CAMERA_SENT_LOG");
}

// With its setting, the kit's provider is the file camera.
TEST(CkFileCamera, TheKitOffersItInPlaceOfTheSystemsCameras) {
  Folder dir;
  WriteSource(dir / "source.i420", 1);
  setenv("CK_FILE_CAMERA", (dir / "source.i420").c_str(), 1);
  setenv("CK_FILE_CAMERA_FORMAT", "256x16@30", 1);
  std::unique_ptr<ckit::DeviceInfo> info = ckit::DeviceInfo::Create();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->NumberOfDevices(), 1u);
  char name[64], id[64];
  ASSERT_EQ(info->GetDeviceName(0, name, sizeof(name), id, sizeof(id)), 0);
  EXPECT_STREQ(name, ckit::kFileCameraName);
  EXPECT_STREQ(id, ckit::kFileCameraId);
  unsetenv("CK_FILE_CAMERA");
  unsetenv("CK_FILE_CAMERA_FORMAT");
}

// Numbers with every block's both values, written into a picture of
// mid-grey luma and read back; the blocks' luma and chroma as the pattern
// says; a picture too small is left alone.
TEST(CkFileCamera, FrameStampWritesAndReadsTheBlockPattern) {
  const int w = 640, h = 480;
  for (uint32_t number : {0u, 1u, 0x8000u, 0xa5a5u, 0xffffu, 12345u}) {
    std::vector<uint8_t> pic(ckit::I420Size(w, h), 100);
    ASSERT_TRUE(ckit::StampFrameNumber(pic.data(), w, h, number));
    EXPECT_EQ(ckit::ReadFrameNumber(pic.data(), w, h), number);
    for (int i = 0; i < 16; ++i) {
      const uint8_t want = (number >> i) & 1 ? 235 : 16;
      EXPECT_EQ(pic[15 * w + 16 * i + 15], want) << number << " block " << i;
    }
    EXPECT_EQ(pic[16 * w], 100) << "row 16 untouched";
    EXPECT_EQ(pic[256], 100) << "right of the blocks untouched";
    const size_t u = static_cast<size_t>(w) * h, v = u + static_cast<size_t>(w / 2) * (h / 2);
    EXPECT_EQ(pic[u], 128);
    EXPECT_EQ(pic[v + 7 * (w / 2) + 127], 128);
    EXPECT_EQ(pic[u + 8 * (w / 2)], 100) << "chroma below the blocks untouched";
  }
  std::vector<uint8_t> small(ckit::I420Size(255, 16), 7);
  EXPECT_FALSE(ckit::StampFrameNumber(small.data(), 255, 16, 3));
  EXPECT_EQ(small[0], 7);
  EXPECT_EQ(ckit::ReadFrameNumber(small.data(), 255, 16), -1);
}

}  // namespace
