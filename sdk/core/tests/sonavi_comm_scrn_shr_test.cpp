// Own screen sharing over a real presentation send stream: every state of
// the request (OFF, PENDING, STARTING, ON, STOPPING) against start and stop,
// the engine's answers and the stream's confirmations; every request is
// answered once.
#include "sdk/core/sonavi_comm_scrn_shr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

char* Tag(const char* tag) { return const_cast<char*>(tag); }

class ScrnShr : public CommFixture {
 protected:
  // The own presentation stream, opened and known to the record.
  mrl_stream_t* Presentation() {
    mrl_stream_t* s = Own(MRL_MEDIA_DATA, false);
    if (s) State(s, MRL_STREAM_STATE_OPEN);
    return s;
  }
  void StartShare(const char* tag) {
    ASSERT_EQ(1, sonavi_comm_start_screen_sharing(comm_, Tag(tag), CommAnswers::On));
    DrainAll();
  }
  void StopShare(const char* tag) {
    ASSERT_EQ(1, sonavi_comm_stop_screen_sharing(comm_, MRL_CALL_REL_CODE_USER, Tag(tag), CommAnswers::On));
    DrainAll();
  }
  // "started/handler" of the record.
  std::string Stored() {
    return std::to_string(comm_->scrn_started) + "/" + (comm_->scrn_result_handler ? "pair" : "none");
  }
};

TEST_F(ScrnShr, StartBeforeThePathWaitsForTheReplay) {
  mrl_stream_t* presn = Presentation();
  ASSERT_NE(nullptr, presn);
  StartShare("start");
  EXPECT_TRUE(CommAnswers::Take().empty());
  EXPECT_EQ("1/pair", Stored());  // PENDING
  EXPECT_EQ(MRL_STREAM_STATE_OPEN, mrl_stream_get_state(presn));
  // The owner's replay at path establishment.
  void* user = comm_->scrn_result_user;
  sonavi_result_cb handler = comm_->scrn_result_handler;
  OnCbq([&] {
    comm_->connected = 1;
    comm_->scrn_started = 0;
    comm_->scrn_result_handler = nullptr;
    comm_->scrn_result_user = nullptr;
  });
  ASSERT_EQ(1, sonavi_comm_start_screen_sharing(comm_, user, handler));
  DrainAll();
  EXPECT_EQ("1/pair", Stored());  // STARTING
  // The presentation stream starts its media-engine stream at once, with no
  // wait for the peer; the record waits for the engine call's report.
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_state(presn) == MRL_STREAM_STATE_STARTED; }));
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty());
  State(presn, MRL_STREAM_STATE_STARTED);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"start=1"}, CommAnswers::Take());
  EXPECT_EQ("1/none", Stored());  // ON
}

TEST_F(ScrnShr, RequestsByStateAnswerOnce) {
  struct Case {
    const char* name;
    bool connected;
    bool with_stream;
    const char* before;                 // "started/handler" set up
    bool start;                         // else stop
    std::vector<std::string> answers;   // what arrives at once
    const char* after;
    const char* logged;                 // a description the answers logged
  };
  const Case cases[] = {
      {"start while pending replaces", false, true, "1/pair", true, {"earlier=0"}, "1/pair",
       "previous-pended-scrn-shr-start"},
      {"stop while pending cancels", false, true, "1/pair", false, {"earlier=0", "req=1"}, "0/none",
       "cancel-scrn-shr-start"},
      {"start while on", true, true, "1/none", true, {"req=1"}, "1/none", "already started"},
      {"start while starting", true, true, "1/pair", true, {"req=1"}, "1/pair", "already started"},
      {"stop while off", true, true, "0/none", false, {"req=1"}, "0/none", nullptr},
      {"stop while stopping", true, true, "0/pair", false, {"req=1"}, "0/pair", nullptr},
      {"start without stream", true, false, "0/none", true, {"req=0"}, "0/none", "no-scrn-shr-strm"},
      {"stop without stream", true, false, "1/none", false, {"req=0"}, "1/none", "no-scrn-shr-strm"},
  };
  mrl_stream_t* presn = Presentation();
  ASSERT_NE(nullptr, presn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    OnCbq([&] {
      comm_->connected = c.connected ? 1 : 0;
      sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_PRESN_TX, c.with_stream ? presn : nullptr);
      comm_->scrn_started = c.before[0] == '1';
      comm_->scrn_result_handler = c.before[2] == 'p' ? CommAnswers::On : nullptr;
      comm_->scrn_result_user = Tag("earlier");
    });
    if (c.start) {
      StartShare("req");
    } else {
      StopShare("req");
    }
    EXPECT_EQ(c.answers, CommAnswers::Take());
    EXPECT_EQ(c.after, Stored());
    if (c.logged) {
      EXPECT_EQ(1, sonavi_test_log_count(std::string("processing async result for (") + c.logged + ")"));
    }
    EXPECT_EQ(MRL_STREAM_STATE_OPEN, mrl_stream_get_state(presn)) << "no engine control";
  }
  OnCbq([&] {
    comm_->scrn_started = 0;
    comm_->scrn_result_handler = nullptr;
  });
}

TEST_F(ScrnShr, EnginesRefusalWhileStartingReturnsToOff) {
  // A stream that is already running refuses START.
  mrl_stream_t* presn = Own(MRL_MEDIA_DATA, true);
  ASSERT_NE(nullptr, presn);
  State(presn, MRL_STREAM_STATE_OPEN);
  comm_->connected = 1;
  StartShare("start");
  ASSERT_TRUE(WaitFor([&] {
    DrainAll();
    return !CommAnswers::Get().got.empty();
  }));
  EXPECT_EQ(std::vector<std::string>{"start=0"}, CommAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("processing async result for (strm-start-failed)"));
  EXPECT_EQ("0/none", Stored());
}

TEST_F(ScrnShr, StopWhileStartingAnswersTheStartAndThenTheStop) {
  mrl_stream_t* presn = Presentation();
  comm_->connected = 1;
  StartShare("start");
  EXPECT_EQ("1/pair", Stored());
  StopShare("stop");
  // The start that the stop overtook is answered at once.
  EXPECT_EQ(std::vector<std::string>{"start=0"}, CommAnswers::Take());
  EXPECT_EQ("0/pair", Stored());  // STOPPING
  State(presn, MRL_STREAM_STATE_STOPPED);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"stop=1"}, CommAnswers::Take());
  EXPECT_EQ("0/none", Stored());
}

TEST_F(ScrnShr, StreamStoppingByItselfWhileOnAllowsANewStart) {
  mrl_stream_t* presn = Presentation();
  comm_->connected = 1;
  StartShare("start");
  State(presn, MRL_STREAM_STATE_STARTED);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"start=1"}, CommAnswers::Take());
  State(presn, MRL_STREAM_STATE_STOPPED);
  EXPECT_EQ("0/none", Stored());
  // The stream is started again rather than reported as running.
  Run([&] { mrl_stream_stop(presn, 1, true); });
  StartShare("again");
  EXPECT_EQ("1/pair", Stored());
  EXPECT_EQ(0, sonavi_test_log_count("processing async result for (already started)"));
}

TEST_F(ScrnShr, EntriesRefuseAnEmptyInstance) {
  comm_->in_use = 0;
  EXPECT_EQ(0, sonavi_comm_start_screen_sharing(comm_, Tag("x"), CommAnswers::On));
  EXPECT_EQ(0, sonavi_comm_stop_screen_sharing(comm_, 1, Tag("x"), CommAnswers::On));
  EXPECT_EQ(2, sonavi_test_log_count("instance is empty"));
  comm_->in_use = 1;
}

}  // namespace
