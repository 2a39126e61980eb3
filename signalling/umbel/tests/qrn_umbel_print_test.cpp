#include "signalling/umbel/qrn_umbel_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_verify.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

const std::string kCredential = "CREDENTIAL-0123456789abcdef-ZYXW";  // 32 bytes
const std::string kSvcKey = "SERVICEKEY-9f8e7d6c";

std::string BodyText(void* body_obj) {
  char text[4096];
  qrn_umbel_obj_print(body_obj, text, sizeof text);
  return text;
}

qrn_umbel_setup_req_t* SetupRequest() {
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  qrn_umbel_setup_req_set_initiator(r, "alice");
  qrn_umbel_setup_req_set_responder(r, "bob");
  qrn_user_agent_t* ua = qrn_user_agent_create("linux", "6", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  qrn_umbel_setup_req_set_ua(r, ua);
  qrn_user_agent_release(ua);
  qrn_umbel_setup_req_set_comm_type_flags(r, 3);
  const uint32_t capas[] = {1, 3, 7};
  qrn_umbel_setup_req_set_capas(r, capas, 3);
  qrn_bytes_view_t v = View(kCredential);
  qrn_umbel_setup_req_set_credential(r, &v);
  qrn_umbel_setup_req_set_offer(r, &v);
  qrn_umbel_setup_req_set_fake_call(r, 1);
  qrn_umbel_setup_req_set_svc_key(r, kSvcKey.c_str());
  qrn_umbel_setup_req_set_net_type(r, QRN_NET_ETH);
  qrn_feat_register_t* f = qrn_feat_register_create(4, true, false);
  qrn_umbel_setup_req_set_features(r, &f, 1);
  qrn_feat_register_release(f);
  return r;
}

}  // namespace

TEST(UmbelPrint, SetupRequestText) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = SetupRequest();
  char fr[128];
  qrn_feat_register_t* f = qrn_feat_register_create(4, true, false);
  qrn_feat_register_print(f, fr, sizeof fr);
  qrn_feat_register_release(f);
  EXPECT_EQ(BodyText(r),
            "initiator:[alice]\nresponder:[bob]\ni_zone:[no-str]\nr_zone:[no-str]\n"
            "ua:[" + [] {
              qrn_user_agent_t* ua =
                  qrn_user_agent_create("linux", "6", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
              char t[512];
              qrn_user_agent_print(ua, t, sizeof t);
              qrn_user_agent_release(ua);
              return std::string(t);
            }() + "]\n"
            "dev_id:[no-str]\ncomm_type_flags:[COMM_AUDIO_VIDEO]\n"
            "capas:[CAPA_CFGS_ZLIB,CAPA_COMP_NOTIFY_ZLIB,CAPA_UNDEFINED]\n"
            "offer:[32bytes]\ncredential:[32bytes]\nfake_call:[true]\nsvc_key:[19bytes]\npath_check:[false]\n"
            "crt:[false]\nnet_type:[NET_ETH]\nstid:[no-str]\nccp:[no-str]\n"
            "features:[[" + std::string(fr) + "]]\nsvc_id:[no-str]\ntgt_svc_id:[no-str]\n");
  qrn_umbel_setup_req_release(r);
}

// A 64-byte buffer holds the first lines, cut at its end and terminated.
TEST(UmbelPrint, SmallBufferCutsTheText) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = SetupRequest();
  std::string full = BodyText(r);
  char text[64];
  memset(text, 'Z', sizeof text);
  qrn_umbel_obj_print(r, text, sizeof text);
  EXPECT_EQ(std::string(text), full.substr(0, 63));
  qrn_umbel_setup_req_release(r);
}

// Credentials and service keys show their length only: neither the printed
// texts nor the log lines written around them contain the secret's bytes.
TEST(UmbelPrint, SecretsNeverPrinted) {
  LogCapture log(7);
  qrn_bytes_view_t v = View(kCredential);
  std::string texts;
  {
    qrn_umbel_setup_req_t* r = SetupRequest();
    qrn_umbel_setup_req_set_svc_key(r, "");
    texts += Print(qrn_umbel_setup_req_get_container(r));
    qrn_umbel_msg_t* rx = UmbelUnpack(0x2141, UmbelPack(qrn_umbel_setup_req_get_container(r)));
    texts += Print(rx);
    qrn_umbel_msg_release(rx);
    qrn_umbel_setup_req_release(r);
  }
  {
    qrn_umbel_verify_req_t* r = qrn_umbel_verify_req_create();
    qrn_umbel_verify_req_set_credential(r, &v);
    qrn_umbel_verify_req_set_svc_key(r, kSvcKey.c_str());
    texts += Print(qrn_umbel_verify_req_get_container(r));
    qrn_umbel_verify_req_release(r);
  }
  {
    qrn_umbel_so_req_t* r = qrn_umbel_so_req_create();
    qrn_umbel_so_req_set_credential(r, &v);
    qrn_umbel_so_req_set_svc_key(r, kSvcKey.c_str());
    texts += Print(qrn_umbel_so_req_get_container(r));
    qrn_umbel_so_req_release(r);
  }
  OSM_LOG(OSM_LOG_INFO, "TEST", "%s", texts.c_str());
  EXPECT_NE(texts.find("credential:[32bytes]"), std::string::npos);
  EXPECT_NE(texts.find("svc_key:[19bytes]"), std::string::npos);
  for (const std::string& secret : {kCredential, kSvcKey, std::string("0123456789abcdef"), std::string("9f8e7d6c")}) {
    EXPECT_EQ(texts.find(secret), std::string::npos) << secret;
    for (const auto& l : log.Lines()) EXPECT_EQ(l.line.find(secret), std::string::npos) << l.line;
  }
}

// Release code 115 prints by name and number; the flags after the mask.
TEST(UmbelPrint, ReleaseRequestText) {
  LogCapture log;
  qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
  qrn_umbel_rel_req_set_rel_code(r, 115);
  qrn_umbel_rel_req_set_comm_media_flags(r, 5);
  const uint32_t svcs[] = {1, 0};
  qrn_umbel_rel_req_set_data_svcs(r, svcs, 2);
  EXPECT_EQ(BodyText(r),
            "rel_code:[REQ_TIMEOUT(115)]\nrel_phrase:[no-str]\nreleaser:[no-str]\n"
            "comm_media_flags:[COMM_AUDIO_DATA]\ndata_svcs:[" +
                std::string(qrn_data_svc_type_get_name(1)) + "," + qrn_data_svc_type_get_name(0) +
                "]\nuser_rel_code:[no-str]\nroom_destroy:[false]\n");
  qrn_umbel_rel_req_release(r);
  // An unknown code prints with the fallback name.
  qrn_umbel_rel_rsp_t* s = qrn_umbel_rel_rsp_create(true);
  qrn_umbel_rel_rsp_set_result(s, 1);
  qrn_umbel_rel_rsp_set_rel_code(s, 999);
  EXPECT_EQ(BodyText(s), "result:[RESULT_NOK]\nrel_code:[UNKNOWN QUARN ERROR(999)]\nrel_phrase:[no-str]\n");
  qrn_umbel_rel_rsp_release(s);
}

// Absent integers print as 0; an empty feature list prints no line.
TEST(UmbelPrint, ConnectionTexts) {
  LogCapture log;
  qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
  qrn_umbel_conn_req_set_net_type(r, QRN_NET_WIFI);
  EXPECT_EQ(BodyText(r), "m_chan_id:[0]\nnet_type:[NET_WIFI]\nunavail_to_sec:[0]\n");
  qrn_umbel_conn_req_release(r);
  qrn_umbel_conn_rsp_t* s = qrn_umbel_conn_rsp_create(true);
  qrn_umbel_conn_rsp_set_result(s, 0);
  qrn_umbel_conn_rsp_set_m_chan_id(s, 18446744073709551615ull);
  EXPECT_EQ(BodyText(s), "result:[RESULT_OK]\nrel_phrase:[no-str]\nm_chan_id:[18446744073709551615]\nunavail_to_sec:[0]\n");
  qrn_umbel_conn_rsp_release(s);
}

// Every printer names fields its body has (the engine asserts otherwise)
// and follows its order.
TEST(UmbelPrint, EveryPrinterRuns) {
  LogCapture log;
  struct Case {
    void* obj;
    void (*release)(void*);
    const char* first_line;
  };
  const Case cases[] = {
      {qrn_umbel_setup_req_create(), [](void* o) { qrn_umbel_setup_req_release(static_cast<qrn_umbel_setup_req_t*>(o)); }, "initiator:[no-str]\n"},
      {qrn_umbel_setup_rsp_create(true), [](void* o) { qrn_umbel_setup_rsp_release(static_cast<qrn_umbel_setup_rsp_t*>(o)); }, "rel_phrase:[no-str]\ncfgs:[no-str]\nreleaser:[no-str]\nstops:[no-str]\n"},
      {qrn_umbel_verify_req_create(), [](void* o) { qrn_umbel_verify_req_release(static_cast<qrn_umbel_verify_req_t*>(o)); }, "initiator:[no-str]\n"},
      {qrn_umbel_verify_rsp_create(true), [](void* o) { qrn_umbel_verify_rsp_release(static_cast<qrn_umbel_verify_rsp_t*>(o)); }, "rel_phrase:[no-str]\ncfgs:[no-str]\nreleaser:[no-str]\nstops:[no-str]\n"},
      {qrn_umbel_conn_req_create(), [](void* o) { qrn_umbel_conn_req_release(static_cast<qrn_umbel_conn_req_t*>(o)); }, "m_chan_id:[0]\n"},
      {qrn_umbel_conn_rsp_create(true), [](void* o) { qrn_umbel_conn_rsp_release(static_cast<qrn_umbel_conn_rsp_t*>(o)); }, "rel_phrase:[no-str]\nm_chan_id:[0]\n"},
      {qrn_umbel_so_req_create(), [](void* o) { qrn_umbel_so_req_release(static_cast<qrn_umbel_so_req_t*>(o)); }, "initiator:[no-str]\n"},
      {qrn_umbel_so_rsp_create(true), [](void* o) { qrn_umbel_so_rsp_release(static_cast<qrn_umbel_so_rsp_t*>(o)); }, "releaser:[no-str]\nm_chan_id:[0]\nrel_phrase:[no-str]\n"},
      {qrn_umbel_rel_req_create(), [](void* o) { qrn_umbel_rel_req_release(static_cast<qrn_umbel_rel_req_t*>(o)); }, "rel_phrase:[no-str]\n"},
      {qrn_umbel_rel_rsp_create(true), [](void* o) { qrn_umbel_rel_rsp_release(static_cast<qrn_umbel_rel_rsp_t*>(o)); }, "rel_phrase:[no-str]\n"},
      {qrn_umbel_conrx_rsp_create(true), [](void* o) { qrn_umbel_conrx_rsp_release(static_cast<qrn_umbel_conrx_rsp_t*>(o)); }, "rel_phrase:[no-str]\n"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.obj, nullptr);
    EXPECT_EQ(BodyText(c.obj).rfind(c.first_line, 0), 0u) << BodyText(c.obj);
    c.release(c.obj);
  }
  // conrx_req is only decoded: its printer through a received message.
  const std::string bytes("\x0a\x00\x12\x03\xca\x03\x00", 7);
  qrn_umbel_msg_t* rx = UmbelUnpack(0x2151, bytes);
  ASSERT_NE(rx, nullptr);
  EXPECT_EQ(BodyText(qrn_umbel_msg_get_submsg(rx)), "uid:[no-str]\nsrcid:[0]\n");
  qrn_umbel_msg_release(rx);
}
