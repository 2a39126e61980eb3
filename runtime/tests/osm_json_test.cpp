/*
 * Tests JSON objects and arrays as counted containers: building, looking up, iterating, printing
 * and parsing them, and binding them to a work queue. Printed text is compared literally and also
 * read back by jq and Python, so both tools must be installed where the tests run. Null arguments
 * and unprintable content are expected to give a null, false or zero result together with a logged
 * assertion. The fixture checks for leaks after each test in AddressSanitizer builds, so a test
 * has to release its containers before it returns.
 */
#include "runtime/osm_json.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_json_int.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

// Asks for the length first and then prints into a buffer of exactly that size, which works
// because the length counts no terminator. A length of 0 means that the object cannot be printed
// and gives an empty string.
std::string Print(osm_json_t* json, int pretty) {
  size_t n = osm_json_get_stringfy_sz(json, pretty);
  if (n == 0) return {};
  std::string out(n, '\0');
  EXPECT_EQ(osm_json_stringfy2(json, pretty, out.data(), out.size()), n);
  return out;
}

// Runs jq with the given filter over the text; the exit code and the output.
std::pair<int, std::string> Jq(const std::string& filter, const std::string& text) {
  // mkstemp fills in the name and creates the file. Its descriptor is closed at once because the
  // text is written through a stream opened by name.
  char path[] = "/tmp/osm_json_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  // The filter goes to the shell unquoted, so it can carry options such as -r .s, but it must not
  // contain characters the shell would expand. Error output is merged in, so a failing jq explains
  // itself in the returned text.
  std::string cmd = "jq " + filter + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof(buf), p)) out += buf;
  int rc = p ? pclose(p) : -1;
  unlink(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // pclose returns a wait status and not an exit code. If popen failed, rc is -1, which does not
  // count as a normal exit, so the caller sees -1.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Runs a Python snippet with the text on its standard input; its output.
std::string Python(const std::string& code, const std::string& text) {
  char path[] = "/tmp/osm_json_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  // The snippet sits inside double quotes for the shell, so it has to use single quotes for its
  // own strings. The exit code is dropped; a Python error is noticed because its message replaces
  // the expected output.
  std::string cmd = "python3 -c \"" + code + "\" < " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof(buf), p)) out += buf;
  if (p) pclose(p);
  unlink(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives each test its own leak check after the body has run, so a lost reference is blamed on the
// test that lost it.
class OsmJson : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
};

}  // namespace

TEST_F(OsmJson, AddingNeverReplaces) {
  LogCapture cap;
  osm_json_t* j = osm_json_create(nullptr);
  ASSERT_NE(j, nullptr);
  EXPECT_STREQ(j->obj.label, "json-obj");
  EXPECT_TRUE(osm_json_add_key_value_int(j, "a", 1));
  // The refused add must leave the first value in place, which the lookup below confirms by
  // reading 1.
  EXPECT_FALSE(osm_json_add_key_value_int(j, "a", 2));
  EXPECT_TRUE(cap.Has("JSON", "Failed to add json key value, duplicated json key(a)"));
  osm_json_value_t* v = osm_json_get_value(j, "a");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, OSM_JSON_INTEGER);
  EXPECT_EQ(v->u.i, 1);
  // An update is a remove followed by an add.
  osm_json_remove_key_value(j, "a");
  EXPECT_EQ(osm_json_get_value(j, "a"), nullptr);
  EXPECT_TRUE(osm_json_add_key_value_int(j, "a", 2));
  EXPECT_EQ(osm_json_get_value(j, "a")->u.i, 2);
  EXPECT_EQ(osm_json_get_value(j, "missing"), nullptr);
  osm_json_release(j);
}

TEST_F(OsmJson, IteratorYieldsInsertionOrder) {
  osm_json_t* j = osm_json_create(nullptr);
  // The keys z, m, a are deliberately out of alphabetical order, so an iterator that sorted them
  // would fail.
  osm_json_add_key_value_str(j, "z", "last letter");
  osm_json_add_key_value_bool(j, "m", 7);
  osm_json_add_key_value_double(j, "a", 0.5);
  std::vector<std::string> keys;
  std::vector<int> types;
  for (osm_json_entry_t* it = osm_json_get_iterator(j); it; it = osm_json_iterator_next(j, it)) {
    const char* key = nullptr;
    osm_json_value_t* v = osm_json_iterator_get_key_value(it, &key);
    keys.push_back(key);
    types.push_back(v->type);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "m", "a"}));
  EXPECT_EQ(types, (std::vector<int>{OSM_JSON_STRING, OSM_JSON_BOOLEAN, OSM_JSON_REAL}));
  // The flag was given as 7 and is stored as 1, so code may compare booleans with 1.
  EXPECT_EQ(osm_json_get_value(j, "m")->u.b, 1);
  EXPECT_STREQ(osm_ostr_get_str(osm_json_get_value(j, "z")->u.str), "last letter");
  osm_json_t* empty = osm_json_create(nullptr);
  // An empty object has a null iterator, so the usual for loop simply does not run its body.
  EXPECT_EQ(osm_json_get_iterator(empty), nullptr);
  osm_json_release(empty);
  osm_json_release(j);
}

TEST_F(OsmJson, ContainersHoldTheirPayloads) {
  osm_json_t* j = osm_json_create(nullptr);
  osm_json_t* child = osm_json_create(nullptr);
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  osm_ostr_t* s = osm_ostr_create_with_str(nullptr, "x");
  // One value struct is filled again for each add. This works because the container keeps its own
  // copy: the child is still found under its key after v has been changed twice.
  osm_json_value_t v{};
  v.type = OSM_JSON_OBJECT;
  v.u.obj = child;
  EXPECT_TRUE(osm_json_add_key_value(j, "child", &v));
  v.type = OSM_JSON_ARRAY;
  v.u.arr = arr;
  EXPECT_TRUE(osm_json_add_key_value(j, "arr", &v));
  v.type = OSM_JSON_STRING;
  v.u.str = s;
  osm_json_array_add(arr, &v);
  // Two references each: the creator's and the one taken by the container. The creator therefore
  // still has to release its own, as the lines below do.
  EXPECT_EQ(count_of(child), 2);
  EXPECT_EQ(count_of(arr), 2);
  EXPECT_EQ(count_of(s), 2);
  EXPECT_EQ(osm_json_get_obj(osm_json_get_value(j, "child")->u.obj), child);
  osm_json_release(child);
  osm_json_array_release(arr);
  osm_ostr_release(s);
  // The object now holds the only references; releasing it frees everything
  // (LeakSanitizer checks at tear-down).
  osm_json_release(j);
}

TEST_F(OsmJson, ArrayAccessByIndex) {
  osm_json_array_t* arr = osm_json_array_create(nullptr);
  EXPECT_STREQ(arr->obj.label, "json-array");
  // The raw field starts at -1, so it is not the number of elements; use osm_json_array_get_size
  // for that.
  EXPECT_EQ(arr->count, -1);
  for (int64_t i = 0; i < 3; ++i) {
    osm_json_value_t v{};
    v.type = OSM_JSON_INTEGER;
    v.u.i = i * 10;
    osm_json_array_add(arr, &v);
  }
  EXPECT_EQ(osm_json_array_get_size(arr), 3u);
  EXPECT_EQ(osm_json_array_get(arr, 2)->u.i, 20);
  // With three elements the last index is 2. One past the end gives null, not an assertion as a
  // null array does.
  EXPECT_EQ(osm_json_array_get(arr, 3), nullptr);
  osm_json_array_release(arr);
}

TEST_F(OsmJson, PrintedTextPassesJqAndRealsHaveThreeDigits) {
  osm_json_t* j = osm_json_create(nullptr);
  osm_json_add_key_value_double(j, "r", 1.23456);
  // This is -(2^53 + 1), the first size of integer that a double cannot hold. It would change if
  // the value passed through floating point anywhere on the way.
  osm_json_add_key_value_int(j, "i", -9007199254740993LL);
  osm_json_add_key_value_str(j, "s", "quote \" back \\ tab \t uml\xc3\xa4ut");
  osm_json_add_key_value_bool(j, "b", 0);
  osm_json_value_t nul{};
  nul.type = OSM_JSON_NULL;
  osm_json_add_key_value(j, "n", &nul);
  osm_json_t* child = osm_json_create(nullptr);
  osm_json_add_key_value_double(child, "big", 123456.0);
  osm_json_value_t v{};
  v.type = OSM_JSON_OBJECT;
  v.u.obj = child;
  osm_json_add_key_value(j, "o", &v);
  // The child can be released right after the add, since the parent now keeps it alive.
  osm_json_release(child);

  std::string compact = Print(j, 0);
  EXPECT_EQ(compact,
            "{\"r\":1.23,\"i\":-9007199254740993,\"s\":\"quote \\\" back \\\\ tab \\t uml\xc3\xa4ut\",\"b\":false,"
            "\"n\":null,\"o\":{\"big\":1.23e5}}");
  // With -e jq also exits non-zero when its result is null or false, so 0 means that the text was
  // valid and gave a real value.
  auto [rc, out] = Jq("-e -c .", compact);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(Jq("-r .s", compact).second, "quote \" back \\ tab \t uml\xc3\xa4ut");
  // jq reads numbers as doubles; Python's reader keeps the 64-bit integer exact.
  EXPECT_EQ(Python("import json,sys; d=json.load(sys.stdin); print(d['i'], d['r'], d['o']['big'])", compact),
            "-9007199254740993 1.23 123000.0");

  std::string pretty = Print(j, 1);
  // Pretty printing indents by two blanks per level and puts one after the colon; the 15
  // characters run up to the second line break.
  EXPECT_EQ(pretty.substr(0, 15), "{\n  \"r\": 1.23,\n");
  EXPECT_NE(pretty.find("\n  \"o\": {\n    \"big\": 1.23e5\n  }\n}"), std::string::npos) << pretty;
  EXPECT_EQ(Jq("-e .", pretty).first, 0);
  osm_json_release(j);
}

// The result is the full length of 15 even though the buffer takes 5, so a caller detects a cut by
// comparing the result with the buffer size. The cut text has no terminator, and the byte after
// the given size must stay untouched.
TEST_F(OsmJson, ShortBufferGetsTheFullLengthAndACutText) {
  osm_json_t* j = osm_json_create(nullptr);
  osm_json_add_key_value_str(j, "key", "value");
  const std::string full = "{\"key\":\"value\"}";
  char buf[8];
  memset(buf, '#', sizeof(buf));
  EXPECT_EQ(osm_json_stringfy(j, buf, 5), full.size());
  EXPECT_EQ(std::string(buf, 5), full.substr(0, 5));
  EXPECT_EQ(buf[5], '#');
  osm_json_release(j);
}

TEST_F(OsmJson, ParsingKeepsOrderTypesAndNesting) {
  // The one real, 2.5, fits into the three digits that printing keeps; a longer one would make the
  // comparison with jq at the end fail.
  const std::string text =
      R"({"b":true,"a":[1,2.5,"three",null,{"x":false}],"n":null,"o":{"deep":{"k":"v"}},"i":42})";
  osm_json_t* root = osm_json_create_from_str(nullptr, text.data(), text.size());
  ASSERT_NE(root, nullptr);
  // A parsed root carries a different label from an object made by osm_json_create, which is
  // json-obj.
  EXPECT_STREQ(root->obj.label, "json-root");
  std::vector<std::string> keys;
  for (osm_json_entry_t* it = osm_json_get_iterator(root); it; it = osm_json_iterator_next(root, it))
    keys.push_back(it->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "n", "o", "i"}));
  EXPECT_EQ(osm_json_get_value(root, "b")->type, OSM_JSON_BOOLEAN);
  EXPECT_EQ(osm_json_get_value(root, "b")->u.b, 1);
  EXPECT_EQ(osm_json_get_value(root, "n")->type, OSM_JSON_NULL);
  EXPECT_EQ(osm_json_get_value(root, "i")->u.i, 42);
  osm_json_array_t* a = osm_json_get_value(root, "a")->u.arr;
  ASSERT_EQ(osm_json_array_get_size(a), 5u);
  EXPECT_EQ(osm_json_array_get(a, 1)->type, OSM_JSON_REAL);
  EXPECT_DOUBLE_EQ(osm_json_array_get(a, 1)->u.d, 2.5);
  EXPECT_STREQ(osm_ostr_get_str(osm_json_array_get(a, 2)->u.str), "three");
  EXPECT_EQ(osm_json_array_get(a, 4)->type, OSM_JSON_OBJECT);
  osm_json_t* deep = osm_json_get_value(osm_json_get_value(root, "o")->u.obj, "deep")->u.obj;
  EXPECT_STREQ(osm_ostr_get_str(osm_json_get_value(deep, "k")->u.str), "v");
  // Printing gives back what jq reads from the original text.
  EXPECT_EQ(Print(root, 0), Jq("-c .", text).second);
  osm_json_release(root);
}

// An array is accepted as the outermost value, but its elements are not kept: the caller gets a
// valid root without entries and still has to release it.
TEST_F(OsmJson, TopLevelArrayGivesAnEmptyRoot) {
  const char text[] = "[1,2,3]";
  osm_json_t* root = osm_json_create_from_str(nullptr, text, sizeof(text) - 1);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(osm_json_get_iterator(root), nullptr);
  EXPECT_EQ(Print(root, 0), "{}");
  osm_json_release(root);
}

// A text that must be refused, with the position the log has to name. Columns count from 1 within
// a line, and the empty text reports column 0.
struct BadText {
  const char* text;
  const char* location;  // expected "location(...)" part
};

TEST_F(OsmJson, MalformedInputGivesAClearError) {
  // In the first text column 8 is the closing brace after the stray comma; in the second the count
  // starts again after the line break. A lone string is refused too, although it is well-formed by
  // itself. For the invalid UTF-8 byte the position is that of the opening quote before it, column
  // 6.
  static const BadText kCases[] = {
      {"{\"a\":1,}", "location(column=8,line=1)"},
      {"{\"a\":\n[1,2}", "location(column=5,line=2)"},
      {"", "location(column=0,line=1)"},
      {"\"just a string\"", "location(column=15,line=1)"},
      {"{\"a\":\"\xff\"}", "location(column=6,line=1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A new capture per case, so that an error logged for an earlier text cannot satisfy this one.
    LogCapture cap;
    EXPECT_EQ(osm_json_create_from_str(nullptr, c.text, strlen(c.text)), nullptr);
    bool found = false;
    for (const auto& l : cap.Lines()) {
      if (l.tag != "JSON" || l.level != 1) continue;
      // rfind with position 0 tests for a prefix. Other lines are passed over, and the flag makes
      // sure that at least one line matched.
      if (l.text.rfind("cannot parse json text:\n", 0) != 0) continue;
      EXPECT_NE(l.text.find(c.location), std::string::npos) << l.text;
      EXPECT_NE(l.text.find("\nreason:"), std::string::npos) << l.text;
      found = true;
    }
    EXPECT_TRUE(found);
  }
  // The length bounds the text: a valid prefix parses, nothing beyond it is read.
  const char text[] = "{\"a\":1}garbage";
  // Seven bytes are exactly the closed object, so the rest of the array must not influence the
  // result.
  osm_json_t* root = osm_json_create_from_str(nullptr, text, 7);
  ASSERT_NE(root, nullptr);
  osm_json_release(root);
}

TEST_F(OsmJson, UnprintableValuesAreRefused) {
  LogCapture cap;
  osm_json_t* j = osm_json_create(nullptr);
  // JSON has no notation for NaN. Adding it works, and the failure comes when the object is
  // printed, as length 0 and an assertion.
  osm_json_add_key_value_double(j, "nan", std::nan(""));
  EXPECT_EQ(osm_json_get_stringfy_sz(j, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "_stringfy", "cannot stringfy json, failed to create jansson object"));
  osm_json_remove_key_value(j, "nan");
  // An object that holds itself cannot be printed either.
  osm_json_value_t self{};
  self.type = OSM_JSON_OBJECT;
  self.u.obj = j;
  // The object now holds a reference to itself. The entry has to be removed before the last
  // release, or the count would stop at 1 and the object would leak.
  EXPECT_TRUE(osm_json_add_key_value(j, "self", &self));
  EXPECT_EQ(osm_json_get_stringfy_sz(j, 1), 0u);
  osm_json_remove_key_value(j, "self");
  EXPECT_EQ(count_of(j), 1);
  // Two characters for the empty braces: failed printing leaves the object usable.
  EXPECT_EQ(osm_json_get_stringfy_sz(j, 0), 2u);
  osm_json_release(j);
}

// Pairs a function with the assertion text it must log when called with null.
struct NullCase {
  const char* func;
  const char* msg;
};

TEST_F(OsmJson, NullArgumentsAreAssertions) {
  // One capture collects the records of the whole series of calls. The table is checked afterwards
  // by function name, so the order of the calls does not matter.
  LogCapture cap;
  char buf[4];
  const char* key = nullptr;
  osm_json_value_t v{};
  EXPECT_FALSE(osm_json_add_key_value(nullptr, "k", &v));
  // Both the object and the value are null, and the expected message is the one about the value.
  // Its (nil) is how glibc prints a null pointer.
  EXPECT_FALSE(osm_json_add_key_value_str(nullptr, "k", nullptr));
  EXPECT_EQ(osm_json_get_value(nullptr, "k"), nullptr);
  EXPECT_EQ(osm_json_get_iterator(nullptr), nullptr);
  EXPECT_EQ(osm_json_iterator_next(nullptr, nullptr), nullptr);
  EXPECT_EQ(osm_json_iterator_get_key_value(nullptr, &key), nullptr);
  EXPECT_EQ(osm_json_stringfy2(nullptr, 0, buf, sizeof(buf)), 0u);
  EXPECT_EQ(osm_json_get_stringfy_sz(nullptr, 0), 0u);
  EXPECT_EQ(osm_json_array_get(nullptr, 0), nullptr);
  EXPECT_EQ(osm_json_array_get_size(nullptr), 0u);
  osm_json_array_add(nullptr, &v);
  osm_json_remove_key_value(nullptr, "k");
  EXPECT_FALSE(osm_json_retain(nullptr));
  osm_json_release(nullptr);
  EXPECT_EQ(osm_json_get_workqueue(nullptr), nullptr);
  EXPECT_EQ(osm_json_get_obj(nullptr), nullptr);
  static const NullCase kCases[] = {
      {"osm_json_add_key_value", "cannot add key-value in json, some param(s) is null"},
      {"osm_json_add_key_value_str", "add str value fail, invalid param. (value=(nil))"},
      {"osm_json_get_value", "cannot get value, json or key is null"},
      {"osm_json_get_iterator", "cannot get iterator, json is null"},
      {"osm_json_iterator_next", "cannot move next from the iterator, iterator is null"},
      {"osm_json_iterator_get_key_value", "cannot get key-value from iterator, iterator or key-buffer is null"},
      {"osm_json_stringfy2", "cannot stringfy json, param is invalid"},
      {"osm_json_get_stringfy_sz", "cannot stringfy json, json is null"},
      {"osm_json_array_get", "cannot get from array, array is null"},
      {"osm_json_array_get_size", "cannot get array count, array is null"},
      {"osm_json_array_add", "cannot add to array, array or value is null"},
      {"osm_json_remove_key_value", "cannot remove value, json or key is null"},
      {"osm_json_retain", "cannot retain json, json is null"},
      {"osm_json_release", "cannot release json, json is null"},
      {"osm_json_get_workqueue", "cannot get json workqueue, json is null"},
      {"osm_json_get_obj", "cannot get json object, json is null"},
  };
  for (const auto& c : kCases) EXPECT_TRUE(HasAssert(cap, c.func, c.msg)) << c.func;
}

// Covers containers bound to a work queue: adds from several threads, a call made from the queue
// itself, and the reference that each bound container keeps on its queue.
TEST_F(OsmJson, BoundContainersSerialiseOnTheirQueue) {
  osm_init();
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "json-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(wq, nullptr);
  osm_json_t* j = osm_json_create(wq);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(osm_json_get_workqueue(j), wq);
  EXPECT_EQ(count_of(wq), 2);
  // Many writers at once: every add runs alone on the queue.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The threads share the raw pointer without taking a reference, so they must be joined before
    // the object is released.
    writers.emplace_back([j, t] {
      for (int i = 0; i < 50; ++i) {
        // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
        // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        // The keys are unique per thread and index, so each add has to succeed; a duplicate would
        // return false.
        EXPECT_TRUE(osm_json_add_key_value_int(j, key.c_str(), i));
      }
    });
  }
  // Joining first also makes the count below meaningful: 4 threads with 50 adds each give 200
  // entries.
  for (auto& w : writers) w.join();
  int n = 0;
  for (osm_json_entry_t* it = osm_json_get_iterator(j); it; it = osm_json_iterator_next(j, it)) ++n;
  EXPECT_EQ(n, 200);
  // A call from a task of the queue itself runs at once instead of waiting.
  struct Ctx {
    osm_json_t* j;
    bool added;
  } ctx{j, false};
  // The context may live on the stack because the synchronous call returns after the task has run.
  // If the add inside the task waited for its own queue, this test would hang instead of failing.
  osm_workqueue_sync(
      wq,
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        c->added = osm_json_add_key_value_int(c->j, "inline", 1);
      },
      &ctx);
  EXPECT_TRUE(ctx.added);
  // Parsed containers share the root's queue.
  const char text[] = "{\"o\":{\"a\":[1]}}";
  osm_json_t* root = osm_json_create_from_str(wq, text, sizeof(text) - 1);
  ASSERT_NE(root, nullptr);
  osm_json_t* o = osm_json_get_value(root, "o")->u.obj;
  // The nested object and the array inside it were created by the parser, so the binding has to be
  // handed down at each level.
  EXPECT_EQ(o->wq, wq);
  EXPECT_EQ(osm_json_get_value(o, "a")->u.arr->wq, wq);
  EXPECT_EQ(Print(root, 0), text);
  osm_json_release(root);
  osm_json_release(j);
  // Just the creator's reference is left, so the nested containers gave theirs back together with
  // the root.
  EXPECT_EQ(count_of(wq), 1);
  osm_workqueue_release(wq);
}
