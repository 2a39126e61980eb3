/*
 * Exercises the file and iov functions against real files on disk: how flags decide creation, what
 * reads, writes and seeks return, which error code a failure carries, and when a file lets go of
 * its descriptor, zone and queue. The fixture makes a temporary directory, and its Put and Get go
 * through standard streams, so contents are checked independently of the functions under test.
 * Write wraps a string in a one-entry vector for osm_file_write_sync. Failures come back as a
 * return value plus an osm_sys_err_t, while misuse shows up as an assertion in the captured log.
 */
#include "runtime/osm_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/osm_file_int.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// A fresh temporary directory per test, removed with its files.
class OsmFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/osmfileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // The temporary stream is closed at the end of the statement, so the data is written out before
  // the next call opens the path. Existing content is replaced.
  void Put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
  // A missing file yields an empty string just as an empty file does; use Exists to tell them
  // apart.
  std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // Writes `data` through a one-entry vector.
  int64_t Write(osm_file_t* f, const std::string& data, osm_sys_err_t* err) {
    osm_iov_t* iov = _osm_iov_create(nullptr, 1);
    // The entry stores the pointer and not a copy of the bytes, so the string has to stay alive
    // until the write has returned.
    osm_iov_set_buffer(iov, 0, const_cast<char*>(data.data()), data.size());
    int64_t n = osm_file_write_sync(f, iov, err);
    osm_iov_release(iov);
    return n;
  }

  std::string dir_;
  LogCapture cap_{5};
};

TEST_F(OsmFile, CreationRuleOfTheFlags) {
  struct Case {
    const char* what;
    int32_t flags;
    bool exists_before;  // with content "old"
    bool opens;
    int code;            // errno when it fails
    const char* after;   // content after open (null: file absent)
  };
  // The labels spell out the bits: 0x39 is write 0x01, append 0x08, create 0x10 and truncate 0x20.
  // Truncating does not create, so 0x21 on a missing path gives ENOENT. Exclusive without create
  // is EINVAL whether or not the file exists, and a refused open must leave the old content alone.
  static const Case kCases[] = {
      {"write+append+create, missing", 0x19, false, true, 0, ""},
      {"write+append+create+truncate, existing", 0x39, true, true, 0, ""},
      {"create alone, existing", 0x11, true, true, 0, "old"},
      {"create+exclusive, missing", 0x51, false, true, 0, ""},
      {"create+exclusive, existing", 0x51, true, false, EEXIST, "old"},
      {"create+truncate, existing", 0x31, true, true, 0, ""},
      {"truncate alone, existing", 0x21, true, true, 0, ""},
      {"truncate alone, missing", 0x21, false, false, ENOENT, nullptr},
      {"exclusive without create", 0x40, true, false, EINVAL, "old"},
      {"exclusive without create, missing", 0x40, false, false, EINVAL, nullptr},
      {"none, missing", 0x0, false, false, ENOENT, nullptr},
      {"read and write, existing", 0x2, true, true, 0, "old"},
      {"write through", 0x111, false, true, 0, ""},
  };
  int i = 0;
  for (const auto& c : kCases) {
    // A new name per case (f0, f1 and so on) keeps a file made by one case from counting as
    // existing in the next.
    std::string path = Path(("f" + std::to_string(i++)).c_str());
    if (c.exists_before) Put(path, "old");
    osm_sys_err_t err{0, 0};
    osm_file_t* f = osm_file_create(path.c_str(), nullptr, c.flags, 438, &err);
    EXPECT_EQ(f != nullptr, c.opens) << c.what;
    if (f) {
      EXPECT_STREQ(osm_file_get_path(f), path.c_str());
      osm_file_release(f);
    } else {
      EXPECT_EQ(err.kind, OSM_SYS_ERR_SYSTEM) << c.what;
      EXPECT_EQ(err.code, c.code) << c.what;
    }
    if (c.after)
      EXPECT_EQ(Get(path), c.after) << c.what;
    else
      EXPECT_FALSE(Exists(path)) << c.what;
  }
}

TEST_F(OsmFile, ReadOnlyFileOfSomeBytesRefusesWritesAndReadsAcrossEntries) {
  std::string data(100, '\0');
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  Put(Path("ro"), data);
  osm_sys_err_t err{0, 0};
  osm_file_t* f = osm_file_create(Path("ro").c_str(), nullptr, 0, 420, &err);
  ASSERT_NE(f, nullptr);
  // The non-zero size matters: the same write on an empty read-only file, tested further down,
  // gets EBADF instead of the library's own code.
  EXPECT_EQ(f->size_at_open, 100u);
  EXPECT_EQ(osm_file_get_offset(f, &err), 0);

  EXPECT_EQ(Write(f, "x", &err), -1);
  EXPECT_EQ(err.kind, OSM_SYS_ERR_SYSTEM);
  EXPECT_EQ(err.code, OSM_FILE_ERR_WRITE_REFUSED);
  // Pins the number behind the constant, so renumbering it fails here even though the symbolic
  // check above still passes.
  EXPECT_EQ(err.code, 129);

  char a[60], b[60];
  // The vector offers 60 + 60 = 120 bytes for a file of 100, so the first buffer is filled and the
  // last one gets 40.
  osm_iov_t* iov = _osm_iov_create(nullptr, 3);
  osm_iov_set_buffer(iov, 0, a, sizeof(a));
  // Entry 1 stays empty and is skipped.
  osm_iov_set_buffer(iov, 2, b, sizeof(b));
  EXPECT_EQ(osm_file_read_sync(f, iov, &err), 100);  // the short second read does not fail the call
  EXPECT_EQ(std::string(a, 60) + std::string(b, 40), data);
  EXPECT_EQ(osm_file_read_sync(f, iov, &err), 0);  // end of file
  osm_iov_release(iov);
  osm_file_release(f);
}

TEST_F(OsmFile, WritesSeeksAndAppend) {
  osm_sys_err_t err{0, 0};
  osm_file_t* f = osm_file_create(Path("w").c_str(), nullptr, OSM_FILE_RDWR | OSM_FILE_CREATE, 420, &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Write(f, "hello world", &err), 11);
  EXPECT_EQ(osm_file_get_offset(f, &err), 11);
  EXPECT_EQ(osm_file_seek_set(f, 6, &err), 6);
  EXPECT_EQ(Write(f, "WORLD", &err), 5);
  // The position is 6 + 5 = 11 after the second write, and 11 - 5 = 6. The seek functions return
  // the new absolute position, not the distance moved.
  EXPECT_EQ(osm_file_seek_cur(f, -5, &err), 6);
  EXPECT_EQ(osm_file_seek_end(f, &err), 11);
  EXPECT_EQ(osm_file_seek_set(f, -1, &err), -1);
  EXPECT_EQ(err.kind, OSM_SYS_ERR_SYSTEM);
  EXPECT_EQ(err.code, EINVAL);
  osm_file_release(f);
  EXPECT_EQ(Get(Path("w")), "hello WORLD");

  // An append file writes at the end whatever the position.
  f = osm_file_create(Path("w").c_str(), nullptr, OSM_FILE_RDWR | OSM_FILE_APPEND, 420, &err);
  ASSERT_NE(f, nullptr);
  // With plain POSIX open an append descriptor starts at offset 0, so the 11 shows that the
  // library itself accounts for the existing bytes.
  EXPECT_EQ(osm_file_get_offset(f, &err), 11);
  EXPECT_EQ(osm_file_seek_set(f, 0, &err), 0);
  EXPECT_EQ(Write(f, "!", &err), 1);
  osm_file_release(f);
  EXPECT_EQ(Get(Path("w")), "hello WORLD!");
}

TEST_F(OsmFile, WriteErrorsAndEmptyReadOnlyFiles) {
  // An empty file opened read-only: the write is tried and the platform refuses it.
  Put(Path("empty"), "");
  osm_sys_err_t err{0, 0};
  osm_file_t* f = osm_file_create(Path("empty").c_str(), nullptr, 0, 420, &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Write(f, "x", &err), -1);
  // EBADF is the platform's answer for a descriptor not open for writing, which shows that the
  // call got past the library's own refusal.
  EXPECT_EQ(err.code, EBADF);
  osm_file_release(f);

  // A write-only file cannot be read.
  f = osm_file_create(Path("empty").c_str(), nullptr, OSM_FILE_WRONLY, 420, &err);
  ASSERT_NE(f, nullptr);
  char buf[4];
  osm_iov_t* iov = _osm_iov_create(nullptr, 1);
  osm_iov_set_buffer(iov, 0, buf, sizeof(buf));
  EXPECT_EQ(osm_file_read_sync(f, iov, &err), -1);
  EXPECT_EQ(err.code, EBADF);
  osm_iov_release(iov);
  osm_file_release(f);
}

TEST_F(OsmFile, ReleasingTheLastReferenceClosesTheFileAndReleasesItsZone) {
  osm_zone_t* zone = osm_zone_create("file-zone");
  osm_sys_err_t err{0, 0};
  osm_file_t* f = osm_file_create_with_zone(zone, Path("z").c_str(), nullptr, 0x12, 420, &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zone->obj.refcnt, 2);
  EXPECT_STREQ(f->obj.label, "file");
  // Keep the number now: f must not be read after its last release, and the descriptor is probed
  // once more after that.
  int fd = f->fd;
  EXPECT_TRUE(osm_file_retain(f));
  osm_file_release(f);
  // F_GETFD merely queries the descriptor and fails with -1 once it is closed. One reference is
  // left here, so it still has to be open.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  osm_file_release(f);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(zone->obj.refcnt, 1);
  osm_obj_release_default(zone);
  EXPECT_EQ(osm_file_get_path(nullptr), nullptr);
}

// A file created with a queue holds a reference on it and turns down the synchronous calls. The
// refusals differ: the write returns -1, but the read returns 0, which looks like end of file, so
// the log is what tells a refused read from a finished one.
TEST_F(OsmFile, FileWithACompletionQueue) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "file-cq", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  osm_sys_err_t err{0, 0};
  osm_file_t* f = osm_file_create(Path("cq").c_str(), q, OSM_FILE_RDWR | OSM_FILE_CREATE, 420, &err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(q->obj.refcnt, 2);
  int fd = f->fd;

  // Synchronous calls are refused on such a file.
  cap_.Clear();
  EXPECT_EQ(Write(f, "x", &err), -1);
  char buf[4];
  osm_iov_t* iov = _osm_iov_create(nullptr, 1);
  osm_iov_set_buffer(iov, 0, buf, sizeof(buf));
  EXPECT_EQ(osm_file_read_sync(f, iov, &err), 0);
  osm_iov_release(iov);
  EXPECT_TRUE(HasAssert(cap_, "osm_file_write_sync", ""));
  EXPECT_TRUE(HasAssert(cap_, "osm_file_read_sync", ""));

  osm_file_release(f);
  // Checked without any waiting, so closing the descriptor and dropping the queue reference must
  // both be done when the release returns.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(q->obj.refcnt, 1);
  osm_workqueue_release(q);
}

TEST(OsmIov, EntriesAreRangeChecked) {
  LogCapture cap(5);
  EXPECT_EQ(_osm_iov_create(nullptr, 0), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_osm_iov_create", ""));

  osm_iov_t* iov = _osm_iov_create(nullptr, 2);
  ASSERT_NE(iov, nullptr);
  EXPECT_STREQ(iov->obj.label, "iov");
  EXPECT_EQ(iov->count, 2);
  char a[8];
  osm_iov_set_buffer(iov, 1, a, sizeof(a));
  osm_iov_buf_t e = osm_iov_get_buffer(iov, 1);
  EXPECT_EQ(e.iov_base, a);
  EXPECT_EQ(e.iov_len, sizeof(a));
  e = osm_iov_get_buffer(iov, 0);
  EXPECT_EQ(e.iov_base, nullptr);  // zero-filled
  EXPECT_EQ(e.iov_len, 0u);

  // With two entries, 2 is the first index past the end, -1 covers the signed side and 1000 lies
  // far outside. The log is cleared before each call so that a record left by the setter cannot
  // satisfy the getter's check.
  for (int32_t bad : {2, -1, 1000}) {
    cap.Clear();
    osm_iov_set_buffer(iov, bad, a, 1);
    EXPECT_TRUE(HasAssert(cap, "osm_iov_set_buffer", "")) << bad;
    cap.Clear();
    e = osm_iov_get_buffer(iov, bad);
    EXPECT_TRUE(HasAssert(cap, "osm_iov_get_buffer", "")) << bad;
    EXPECT_EQ(e.iov_base, nullptr);
    EXPECT_EQ(e.iov_len, 0u);
  }
  // Nothing changed.
  EXPECT_EQ(osm_iov_get_buffer(iov, 0).iov_base, nullptr);
  // Entry 1 still has its buffer and entry 0 is still null, so a refused index did not spill into
  // a neighbouring entry.
  EXPECT_EQ(osm_iov_get_buffer(iov, 1).iov_base, a);
  osm_iov_release(iov);
}

}  // namespace
