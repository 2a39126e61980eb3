#include "sdk/core/sonavi_brask.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_task.h"
#include "runtime/osm_json.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_str.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_brask_server.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_run.h"
#include "callengine/testing/mrl_call_state_guard.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

namespace {

constexpr const char* kApiKey = "KEY-5f2c9a1e";
constexpr const char* kToken = "TOKEN-b81d44c7";

std::string run(const std::string& cmd) { return sonavi_test_run(cmd); }

// A TCP listener on 127.0.0.1 that only records whether anyone connected:
// a connection the kernel completed waits in its backlog and makes it
// readable.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  bool touched() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The process's resident memory and its peak since the last reset, in KiB.
long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(strlen(field)));
  return -1;
}
// Starts a new peak (VmHWM) at the present size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The one captured line that holds `text`, without its newline; "" when none.
std::string line_with(const std::string& text) {
  const std::string all = sonavi_test_log_lines();
  const size_t at = all.find(text);
  if (at == std::string::npos) return "";
  const size_t begin = all.rfind('\n', at);
  const size_t end = all.find('\n', at);
  return all.substr(begin == std::string::npos ? 0 : begin + 1,
                    end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

using Seen = SonaviBraskSeen;
using Server = SonaviBraskServer;

Server* g_server = nullptr;

// What the callback received.
struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  void* ctx = nullptr;
  int32_t status = -1, result = -1;
  std::string doc;  // the document printed, "" for none
  bool on_sonavi_queue = false;

  bool wait(std::chrono::seconds limit = 15s) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return calls > 0; });
  }
};
Outcome* g_outcome = nullptr;

void on_response(void* ctx, osm_json_t* response, int32_t status, int32_t result) {
  Outcome& o = *g_outcome;
  std::string doc;
  if (response) {
    char buf[1024] = {};
    osm_json_stringfy(response, buf, sizeof(buf) - 1);
    doc = buf;
  }
  std::lock_guard<std::mutex> l(o.m);
  ++o.calls;
  o.ctx = ctx;
  o.status = status;
  o.result = result;
  o.doc = doc;
  o.on_sonavi_queue = osm_taskqueue_compare_current(sonavi_env_get_taskqueue());
  o.cv.notify_all();
}

class SonaviBrask : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new Server;
    ASSERT_TRUE(g_server->start(BRASK_TEST_DIR)) << "the test server did not start";
  }
  static void TearDownTestSuite() {
    g_server->stop();
    delete g_server;
    g_server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(g_server);
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    p.app_version = "2.5.1";
    p.os_name = "Linux";
    p.os_ver = "6.1.0";
    const std::string ca = g_server->ca_file();
    p.ca_path = ca.c_str();
    ASSERT_TRUE(sonavi_init(&p));
    ctx_ = osm_ostr_create_with_str(nullptr, "call");
    ASSERT_TRUE(ctx_);
    g_outcome = &outcome_;
    before_ = g_server->seen().size();
  }

  static void nothing(void*) {}

  void TearDown() override {
    // The request task has ended once a later task on its queue has run.
    osm_taskqueue_sync(sonavi_env_get_taskqueue(), nothing, nullptr);
    // Every task has run (the callback came, or nothing was posted): the
    // pack and its references are gone.
    EXPECT_EQ(osm_obj_get_refcnt(ctx_), 1);
    osm_ostr_release(ctx_);
    const std::string log = sonavi_test_log_lines();
    EXPECT_EQ(log.find(kApiKey), std::string::npos) << "the API key reached the log";
    EXPECT_EQ(log.find(kToken), std::string::npos) << "the access token reached the log";
    sonavi_deinit();
    g_outcome = nullptr;
  }

  bool acquire(const std::string& url, const char* key, const char* token, const char* my_cc = "KR",
               const char* peer_cc = "US", const char* stid = "stid-1", uint8_t video = 1) {
    return sonavi_brask_request_acquire_call(sonavi_env_get_taskqueue(), ctx_, url.c_str(), "alice", "svcA", my_cc,
                                             "bob", "svcB", peer_cc, key, token, video, stid, on_response);
  }

  // The requests that arrived during this test.
  std::vector<Seen> seen() const {
    auto all = g_server->seen();
    return {all.begin() + static_cast<long>(before_), all.end()};
  }

  // Runs jq over the body of this test's `index`th request; with `check`,
  // a false or null result fails (jq -e).
  std::string jq(size_t index, const std::string& filter, bool check = false) const {
    return run(std::string("jq -c ") + (check ? "-e '" : "'") + filter + "' " +
               g_server->body_file(before_ + index).string() + " 2>&1");
  }

  osm_ostr_t* ctx_ = nullptr;
  Outcome outcome_;
  size_t before_ = 0;
};

TEST_F(SonaviBrask, ApiKeyAcquireIsExactOnTheWire) {
  ASSERT_TRUE(sonavi_brask_request_acquire_call_with_api_key(sonavi_env_get_taskqueue(), ctx_,
                                                             g_server->url("json").c_str(), "alice", "svcA", "KR",
                                                             "bob", "svcB", "US", kApiKey, 1, "stid-1", on_response));
  ASSERT_TRUE(outcome_.wait());
  EXPECT_EQ(outcome_.calls, 1);
  EXPECT_EQ(outcome_.ctx, ctx_);
  EXPECT_TRUE(outcome_.on_sonavi_queue);
  EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_OK);
  EXPECT_EQ(outcome_.status, 200);
  EXPECT_NE(outcome_.doc.find("\"callId\":\"c-1\""), std::string::npos) << outcome_.doc;

  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(s[0].path, "/json/v1/call/acquire/svcB/bob");
  EXPECT_EQ(s[0].header("Authorization"), "<none>");
  EXPECT_EQ(s[0].header("X-QRN-INFO"), "DESKTOPWIN\t2.5.1\tLinux\t6.1.0");
  EXPECT_EQ(s[0].header("User-Agent"), "curl/7.42.0");
  EXPECT_EQ(s[0].header("Accept"), "application/json");
  EXPECT_EQ(s[0].header("Content-Type"), "application/json");
  EXPECT_EQ(jq(0, ".requestContext.slaKey", true), std::string("\"") + kApiKey + "\"\n");
  EXPECT_EQ(jq(0, "."), std::string("{\"requestContext\":{\"userId\":\"alice\",\"serviceId\":\"svcA\","
                                    "\"countryCode\":\"KR\",\"slaKey\":\"") +
                            kApiKey + "\"},\"callType\":\"V\",\"stid\":\"stid-1\",\"to\":{\"countryCode\":\"US\"}}\n");
  EXPECT_EQ(sonavi_test_log_count("request acquire call for v1"), 1);
  EXPECT_EQ(sonavi_test_log_count("Try to acquire call from alice:svcA to bob:svcB"), 1);
}

TEST_F(SonaviBrask, TokenJoinCarriesTheBearerAndTheJoinKind) {
  struct Case {
    int32_t join_type;
    uint8_t video;
    const char* type;
    const char* media;
  };
  const Case cases[] = {{1, 1, "S", "V"}, {2, 0, "G", "A"}, {0, 1, "G", "V"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.join_type);
    outcome_.calls = 0;
    ASSERT_TRUE(sonavi_brask_request_join_groupcall_with_token(sonavi_env_get_taskqueue(), ctx_,
                                                               g_server->url("json").c_str(), "alice", "svcA", "KR",
                                                               "room7", "svcR", c.video, c.join_type, kToken,
                                                               on_response));
    ASSERT_TRUE(outcome_.wait());
    EXPECT_EQ(outcome_.status, 200);
    const auto s = seen();
    ASSERT_EQ(s.size(), i + 1);
    EXPECT_EQ(s[i].path, "/json/v2/gcall/svcR/room7/join");
    EXPECT_EQ(s[i].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(s[i].header("X-QRN-INFO"), "DESKTOPWIN\t2.5.1\tLinux\t6.1.0");
    EXPECT_EQ(jq(i, "."), std::string("{\"requestContext\":{\"userId\":\"alice\",\"serviceId\":\"svcA\","
                                      "\"countryCode\":\"KR\"},\"mediaType\":\"") +
                              c.media + "\",\"type\":\"" + c.type + "\"}\n");
  }
  EXPECT_EQ(sonavi_test_log_count("Try to join conference alice:svcA to room7:svcR"), 3);
}

TEST_F(SonaviBrask, CredentialDecidesVersionAndAuthorization) {
  struct Case {
    const char* key;
    const char* token;
    const char* version;
    bool bearer;
  };
  const Case cases[] = {{kApiKey, nullptr, "v1", false}, {nullptr, kToken, "v2", true}, {nullptr, nullptr, "v2", false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    outcome_.calls = 0;
    ASSERT_TRUE(acquire(g_server->url("json"), c.key, c.token));
    ASSERT_TRUE(outcome_.wait());
    const auto s = seen();
    ASSERT_EQ(s.size(), i + 1);
    EXPECT_EQ(s[i].path, std::string("/json/") + c.version + "/call/acquire/svcB/bob");
    EXPECT_EQ(s[i].header("Authorization"), c.bearer ? std::string("Bearer ") + kToken : "<none>");
    EXPECT_EQ(jq(i, ".requestContext | has(\"slaKey\")"), c.key ? "true\n" : "false\n");
  }
}

TEST_F(SonaviBrask, CountryCodesAreSentOnlyWithTwoCharacters) {
  struct Case {
    const char* code;
    bool sent;
  };
  const Case cases[] = {{"K", false}, {"KR", true}, {"KOR", false}, {"", false}, {nullptr, false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code ? c.code : "null");
    outcome_.calls = 0;
    // The same code as our own and as the peer's.
    ASSERT_TRUE(acquire(g_server->url("json"), nullptr, kToken, c.code, c.code));
    ASSERT_TRUE(outcome_.wait());
    ASSERT_EQ(seen().size(), i + 1);
    EXPECT_EQ(jq(i, ".requestContext | has(\"countryCode\")"), c.sent ? "true\n" : "false\n");
    EXPECT_EQ(jq(i, "has(\"to\")"), c.sent ? "true\n" : "false\n");
  }
}

TEST_F(SonaviBrask, AnswersBecomeStatusResultAndDocument) {
  struct Case {
    const char* mode;
    int32_t status;
    bool document;
  };
  const Case cases[] = {{"json", 200, true},     {"empty", 200, false},  {"notjson", 200, false},
                        {"created", 201, false}, {"redirect", 302, false}, {"fail", 500, false},
                        {"chunked?1,2,1,4,2", 200, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mode);
    outcome_.calls = 0;
    ASSERT_TRUE(acquire(g_server->url(c.mode), nullptr, kToken));
    ASSERT_TRUE(outcome_.wait());
    EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_OK);
    EXPECT_EQ(outcome_.status, c.status);
    EXPECT_EQ(!outcome_.doc.empty(), c.document) << outcome_.doc;
    // One request each: the redirection is not followed.
    EXPECT_EQ(seen().size(), i + 1);
  }
  // A failed answer's body is logged; a successful one's (it carries tokens)
  // is not, not even for a 2xx other than 200.
  EXPECT_EQ(sonavi_test_log_count("RESPONSE BODY = internal failure"), 1);
  EXPECT_EQ(sonavi_test_log_count("server-token"), 0);
}

TEST_F(SonaviBrask, TransportFailuresMapToResults) {
  // A port that was just free: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  struct Case {
    std::string url;
    int32_t result;
  };
  const Case cases[] = {{closed, SONAVI_BRASK_RES_CONNECT},
                        {g_server->url("json", true), SONAVI_BRASK_RES_CERT},
                        {"https://127.0.0.1:99999", SONAVI_BRASK_RES_URL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    outcome_.calls = 0;
    ASSERT_TRUE(acquire(c.url, nullptr, kToken));
    ASSERT_TRUE(outcome_.wait());
    EXPECT_EQ(outcome_.result, c.result);
    EXPECT_EQ(outcome_.status, 0);
    EXPECT_TRUE(outcome_.doc.empty());
  }
  EXPECT_EQ(sonavi_test_log_count("Failed to perform http request"), 3);
}

TEST_F(SonaviBrask, SilentServerTimesOutAfterSevenSeconds) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(acquire(g_server->url("hang"), nullptr, kToken));
  ASSERT_TRUE(outcome_.wait(20s));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_TIMEOUT);
  EXPECT_EQ(outcome_.status, 0);
  EXPECT_NEAR(elapsed, 7.0, 0.5);
}

TEST_F(SonaviBrask, LongTextsGoOutWhole) {
  const std::string stid(1500, 's');
  ASSERT_TRUE(acquire(g_server->url("json"), nullptr, kToken, "KR", "US", stid.c_str()));
  ASSERT_TRUE(outcome_.wait());
  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].body_parses);
  EXPECT_EQ(jq(0, ".stid | length"), "1500\n");
}

TEST_F(SonaviBrask, StatisticsArePostedAndTheAnswerIsNotRead) {
  osm_ostr_t* body = osm_ostr_create_with_str(nullptr, "{\"stat\":{\"loss\":1}}");
  sonavi_brask_post_stat(osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT), g_server->url("json").c_str(), body);
  // The post keeps its own reference until its task has run.
  for (int i = 0; i < 1500 && sonavi_test_log_count("RESPONSE-CODE = 200") == 0; ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 100 && osm_obj_get_refcnt(body) != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(osm_obj_get_refcnt(body), 1);
  osm_ostr_release(body);
  const auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(s[0].path, "/json/log");
  EXPECT_EQ(s[0].body, "{\"stat\":{\"loss\":1}}");
  EXPECT_EQ(s[0].header("X-QRN-INFO"), "<none>");
  EXPECT_EQ(s[0].header("Authorization"), "<none>");
  EXPECT_EQ(sonavi_test_log_count("response length="), 0);
}

TEST_F(SonaviBrask, RefusedRequestsKeepNothingAndNeverCallBack) {
  // A null queue, and a running queue that has no engine task pool.
  osm_taskqueue_t* plain = osm_taskqueue_create(nullptr, "plain", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
  ASSERT_TRUE(plain);
  for (osm_taskqueue_t* q : {static_cast<osm_taskqueue_t*>(nullptr), plain}) {
    EXPECT_FALSE(sonavi_brask_request_acquire_call(q, ctx_, g_server->url("json").c_str(), "alice", "svcA", "KR",
                                                   "bob", "svcB", "US", nullptr, kToken, 1, "s", on_response));
    EXPECT_FALSE(sonavi_brask_request_join_groupcall(q, ctx_, g_server->url("json").c_str(), "alice", "svcA", "KR",
                                                     "room", "svcR", 1, kApiKey, nullptr, 1, on_response));
  }
  // Argument faults: no callback, no ids.
  EXPECT_FALSE(sonavi_brask_request_acquire_call(sonavi_env_get_taskqueue(), ctx_, g_server->url("json").c_str(),
                                                 "alice", "svcA", "KR", "bob", "svcB", "US", nullptr, kToken, 1, "s",
                                                 nullptr));
  EXPECT_FALSE(sonavi_brask_request_join_groupcall(sonavi_env_get_taskqueue(), ctx_, g_server->url("json").c_str(),
                                                   nullptr, "svcA", "KR", "room", "svcR", 1, kApiKey, nullptr, 1,
                                                   on_response));
  osm_taskqueue_release(plain);
  EXPECT_EQ(outcome_.calls, 0);
  EXPECT_TRUE(seen().empty());
  // A statistics post without a queue drops the body's extra reference.
  osm_ostr_t* body = osm_ostr_create_with_str(nullptr, "{}");
  sonavi_brask_post_stat(nullptr, g_server->url("json").c_str(), body);
  EXPECT_EQ(osm_obj_get_refcnt(body), 1);
  osm_ostr_release(body);
}

// Every request carries the API key or a token: anything but HTTPS is refused
// before a connection is made, and the refusal shows neither the URL's
// credentials nor its query. A file's text never reaches the log.
TEST_F(SonaviBrask, NonHttpsAddressesAreRefusedBeforeAnyByte) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string port = std::to_string(listener.port());
  const fs::path secret = fs::temp_directory_path() / ("brask_secret_" + std::to_string(getpid()));
  std::ofstream(secret) << "FILE-SECRET-7d1e";
  struct Case {
    std::string url;
    const char* scheme;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port, "http"},
      {"HTTP://user:PASSWORD-99@127.0.0.1:" + port + "/x?key=QUERY-SECRET-3", "http"},
      {"127.0.0.1:" + port, "http"},  // no scheme: libcurl would guess HTTP
      {"ftp://127.0.0.1:" + port, "ftp"},
      {"file://" + secret.string() + "#", "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    outcome_.calls = 0;
    ASSERT_TRUE(acquire(c.url, kApiKey, nullptr));
    ASSERT_TRUE(outcome_.wait());
    EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_URL);
    EXPECT_EQ(outcome_.status, 0);
    EXPECT_TRUE(outcome_.doc.empty());
    EXPECT_NE(line_with(std::string("request refused: only https is allowed (scheme \"") + c.scheme), "");
  }
  // A statistics post takes the same road.
  osm_ostr_t* body = osm_ostr_create_with_str(nullptr, "{\"stat\":1}");
  sonavi_brask_post_stat(osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT), ("http://127.0.0.1:" + port).c_str(), body);
  for (int i = 0; i < 1500 && sonavi_test_log_count("request refused: only https") < 6; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sonavi_test_log_count("request refused: only https is allowed"), 6);
  osm_ostr_release(body);
  fs::remove(secret);

  EXPECT_FALSE(listener.touched()) << "a connection reached the listener";
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(sonavi_test_log_count("Failed to perform http request"), 0);
  for (const char* hidden : {"PASSWORD-99", "QUERY-SECRET-3", "FILE-SECRET-7d1e"})
    EXPECT_EQ(sonavi_test_log_count(hidden), 0) << hidden;
}

// A 302 to a plain-HTTP address ends the request with the 302: nothing goes
// to the new address.
TEST_F(SonaviBrask, RedirectToHttpIsNotFollowed) {
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  ASSERT_TRUE(acquire(g_server->url("moved?" + std::to_string(listener.port())), nullptr, kToken));
  ASSERT_TRUE(outcome_.wait());
  EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_OK);
  EXPECT_EQ(outcome_.status, 302);
  EXPECT_TRUE(outcome_.doc.empty());
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_FALSE(listener.touched()) << "the redirection was followed";
}

// A server's error text is logged on one line, control bytes escaped, and
// cut after SONAVI_BRASK_LOGGED_BODY_MAX bytes with the whole size said.
TEST_F(SonaviBrask, ErrorBodiesAreLoggedEscapedOnOneLine) {
  std::string long_body;
  for (int i = 0; i < 1000; ++i) long_body += "xx\n";
  std::string long_shown;
  for (int i = 0; i < SONAVI_BRASK_LOGGED_BODY_MAX; ++i) long_shown += long_body[static_cast<size_t>(i)] == '\n' ? "\\n" : "x";
  struct Case {
    const char* mode;
    std::string logged;
  };
  const Case cases[] = {
      {"forbidden", "RESPONSE BODY = denied\\n[E] forged line\\x1b[31m\\r\\n\\x00end"},
      {"forbidden?long", "RESPONSE BODY = " + long_shown + " ... (3000 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    sonavi_test_log_clear();
    outcome_.calls = 0;
    ASSERT_TRUE(acquire(g_server->url(c.mode), nullptr, kToken));
    ASSERT_TRUE(outcome_.wait());
    EXPECT_EQ(outcome_.status, 403);
    const std::string line = line_with("RESPONSE BODY = ");
    ASSERT_NE(line, "");
    EXPECT_EQ(line.substr(line.find("RESPONSE BODY = ")), c.logged);
    const std::string all = sonavi_test_log_lines();
    EXPECT_EQ(all.find("\n[E] forged"), std::string::npos) << "a line of the server's own";
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_EQ(all.find("\nxx"), std::string::npos);
  }
}

// The limit holds whether the answer announces its length or not: an answer
// of exactly SONAVI_BRASK_RESPONSE_MAX bytes is read, a byte more is refused;
// a 64 MiB answer is refused after at most the limit's worth of work and
// memory.
TEST_F(SonaviBrask, AnswersOverTheLimitAreRefused) {
  const size_t kMax = SONAVI_BRASK_RESPONSE_MAX;
  const size_t k64Mi = size_t{64} << 20;
  struct Case {
    const char* mode;
    size_t size;
    bool taken;
  };
  const Case cases[] = {{"bigchunked", kMax, true},
                        {"big", kMax, true},
                        {"big", kMax + 1, false},
                        {"bigchunked", kMax + 1, false},
                        {"big", k64Mi, false},
                        {"bigchunked", k64Mi, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.size));
    sonavi_test_log_clear();
    outcome_.calls = 0;
    const long rss_before = status_kib("VmRSS:");
    reset_peak();
    const double cpu_before = cpu_seconds();
    ASSERT_TRUE(acquire(g_server->url(std::string(c.mode) + "?" + std::to_string(c.size)), nullptr, kToken));
    ASSERT_TRUE(outcome_.wait());
    const double cpu = cpu_seconds() - cpu_before;
    const long peak_growth_kib = status_kib("VmHWM:") - rss_before;
    EXPECT_EQ(outcome_.status, 200);
    if (c.taken) {
      EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_OK);
      EXPECT_NE(outcome_.doc, "");
      continue;
    }
    EXPECT_EQ(outcome_.result, SONAVI_BRASK_RES_OTHER);
    EXPECT_EQ(outcome_.doc, "");
    EXPECT_EQ(sonavi_test_log_count("RESPONSE BODY refused: larger than 1048576 bytes"), 1);
    if (c.size == k64Mi) {
      // Doubling to the limit copies under 2 MiB in all; appending chunk by
      // chunk at a fixed step copied gigabytes for this answer (minutes).
      EXPECT_LT(cpu, 1.0);
      // The answer's size would show here; the limit's (and the sanitizer's
      // quarantine of the blocks it outgrew) stays far below it.
      EXPECT_LT(peak_growth_kib, 16 * 1024) << "KiB";
      // What the refused answer took is given back. Under AddressSanitizer
      // the freed blocks (the doubling steps to the limit and libcurl's own)
      // wait in its quarantine, still resident, with their shadow.
      const long kept_kib = status_kib("VmRSS:") - rss_before;
      std::printf("64 MiB answer (%s): %.3f s CPU, peak +%ld KiB, after +%ld KiB\n", c.mode, cpu, peak_growth_kib,
                  kept_kib);
      EXPECT_LT(kept_kib, kAsan ? 8 * 1024 : 1024) << "KiB";
    }
  }
}

TEST(SonaviBraskResult, CurlCodesMapByTable) {
  struct Case {
    CURLcode code;
    int32_t result;
  };
  const Case cases[] = {{CURLE_OK, 0},
                        {CURLE_OPERATION_TIMEDOUT, 1},
                        {CURLE_PEER_FAILED_VERIFICATION, 2},
                        {CURLE_COULDNT_CONNECT, 3},
                        {CURLE_URL_MALFORMAT, 4},
                        {CURLE_COULDNT_RESOLVE_PROXY, 4},
                        {CURLE_COULDNT_RESOLVE_HOST, 4},
                        {CURLE_WRITE_ERROR, 5},
                        {CURLE_SSL_CONNECT_ERROR, 5},
                        {static_cast<CURLcode>(61), 5},
                        {static_cast<CURLcode>(99), 5}};
  for (const Case& c : cases) EXPECT_EQ(_sonavi_brask_result_of(c.code), c.result) << c.code;
}

// Chunks whose size equals the free room leave no byte for the terminator:
// the buffer must grow for them, and the text stays terminated inside it.
TEST(SonaviBraskWriteBody, ChunksThatFillTheFreeRoomStayTerminated) {
  sonavi_brask_resp_buf_t buf{};
  std::string expected;
  char chunk[64];
  size_t n = 5;
  for (int i = 0; i < 8; ++i) {
    memset(chunk, 'a' + i, sizeof(chunk));
    ASSERT_EQ(_write_body(chunk, 1, n, &buf), n);
    expected.append(chunk, n);
    ASSERT_LT(buf.length, buf.capacity);
    ASSERT_EQ(buf.data[buf.length], '\0');
    EXPECT_EQ(std::string(buf.data), expected);
    // Next: exactly the free room, then one less (fits with its terminator).
    n = (i % 2 == 0) ? buf.capacity - buf.length : buf.capacity - buf.length - 1;
  }
  EXPECT_EQ(_write_body(chunk, 1, 0, &buf), 0u);
  EXPECT_EQ(std::string(buf.data), expected);
  osm_mem_release(buf.data);
}

// Growth doubles (a handful of copies for the largest answer, not one per
// chunk) and an answer past the limit releases what it took.
TEST(SonaviBraskWriteBody, GrowsByDoublingAndRefusesPastTheLimit) {
  sonavi_brask_resp_buf_t buf{};
  std::vector<char> chunk(16 * 1024, 'j');
  int grows = 0;
  size_t capacity = 0;
  while (buf.length + chunk.size() <= SONAVI_BRASK_RESPONSE_MAX) {
    ASSERT_EQ(_write_body(chunk.data(), 1, chunk.size(), &buf), chunk.size());
    if (buf.capacity != capacity) ++grows;
    capacity = buf.capacity;
  }
  EXPECT_LE(grows, 8) << "64 chunks of 16 KiB";
  EXPECT_LE(buf.capacity, static_cast<size_t>(SONAVI_BRASK_RESPONSE_MAX) + 1);
  EXPECT_EQ(buf.data[buf.length], '\0');
  EXPECT_FALSE(buf.too_large);
  EXPECT_EQ(_write_body(chunk.data(), 1, chunk.size(), &buf), 0u);
  EXPECT_TRUE(buf.too_large);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.length, 0u);
  EXPECT_EQ(buf.capacity, 0u);
  // Later chunks are refused too, and take nothing.
  EXPECT_EQ(_write_body(chunk.data(), 1, 1, &buf), 0u);
  EXPECT_EQ(buf.data, nullptr);
}

}  // namespace
