/*
 * Checks how a message id picks the module that handles a body, and how the id-based retain,
 * release and result calls behave with and without such a module. Bodies are built through their
 * setters, packed to bytes and decoded again under a chosen id. The id given to UmbelUnpack, not
 * the bytes, decides whether a response counts as final or provisional.
 */
#include "signalling/umbel/qrn_umbel_body.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

TEST(UmbelKindTable, ModuleByIdAndKind) {
  struct Case {
    uint32_t id;
    const char* module;  // null: none
  };
  // The low byte selects the kind and the hex digit above it the direction: 0x2241 and 0x2341 are
  // final and provisional forms that share setup_rsp, while 0x2041, 0x2441 and 0x2541 find
  // nothing. 0x1141 and 0x3144 hold a known kind and direction, so they show that the top digit
  // must match too.
  const Case cases[] = {
      {0x2141, "setup_req"}, {0x2241, "setup_rsp"}, {0x2341, "setup_rsp"}, {0x2441, nullptr},
      {0x2142, "verify_req"}, {0x2342, "verify_rsp"}, {0x2144, "conn_req"}, {0x2244, "conn_rsp"},
      {0x2145, "rel_req"},   {0x2245, "rel_rsp"},   {0x2445, nullptr},     {0x2148, "so_req"},
      {0x2248, "so_rsp"},    {0x2151, "conrx_req"}, {0x2351, "conrx_rsp"}, {0x2143, nullptr},
      {0x2443, nullptr},     {0x2152, nullptr},     {0x1141, nullptr},     {0x3144, nullptr},
      {0x2041, nullptr},     {0x2541, nullptr},
  };
  for (const Case& c : cases) {
    const qrn_umbel_module_t* m = qrn_umbel_body_module(c.id);
    if (c.module == nullptr) {
      EXPECT_EQ(m, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(m, nullptr) << std::hex << c.id;
      EXPECT_STREQ(m->name, c.module);
    }
  }
}

TEST(UmbelKindTable, OperationsById) {
  LogCapture log;
  qrn_umbel_rel_req_t* r = qrn_umbel_rel_req_create();
  // 0x2443 has no module, so retain reports false and release must leave the count at 1; otherwise
  // r would be gone before the paired calls under 0x2145.
  EXPECT_FALSE(qrn_umbel_body_retain(r, 0x2443));
  EXPECT_EQ(osm_obj_get_refcnt(&r->base.obj), 1);
  qrn_umbel_body_release(r, 0x2443);
  EXPECT_EQ(osm_obj_get_refcnt(&r->base.obj), 1);
  EXPECT_TRUE(qrn_umbel_body_retain(r, 0x2145));
  qrn_umbel_body_release(r, 0x2145);
  EXPECT_EQ(qrn_umbel_body_get_result(qrn_umbel_rel_req_get_container(r)), nullptr);
  qrn_umbel_rel_req_release(r);

  // A final response without result field reads OK; a provisional one has none.
  qrn_umbel_rel_rsp_t* s = qrn_umbel_rel_rsp_create(true);
  std::string packed = UmbelPack(qrn_umbel_rel_rsp_get_container(s));
  qrn_umbel_rel_rsp_release(s);
  qrn_umbel_msg_t* fin = UmbelUnpack(0x2245, packed);
  ASSERT_NE(fin, nullptr);
  qrn_result_t* res = qrn_umbel_body_get_result(fin);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_OK);
  qrn_umbel_msg_release(fin);
  // The same bytes decoded under 0x2345 still give a body object, but no result.
  qrn_umbel_msg_t* prov = UmbelUnpack(0x2345, packed);
  ASSERT_NE(prov, nullptr);
  EXPECT_NE(qrn_umbel_msg_get_submsg(prov), nullptr);
  EXPECT_EQ(qrn_umbel_body_get_result(prov), nullptr);
  qrn_umbel_msg_release(prov);

  // A decoded NOK with code 486 and a phrase.
  s = qrn_umbel_rel_rsp_create(true);
  qrn_umbel_rel_rsp_set_result(s, 1);
  qrn_umbel_rel_rsp_set_rel_code(s, 486);
  qrn_umbel_rel_rsp_set_rel_phrase(s, "busy here");
  packed = UmbelPack(qrn_umbel_rel_rsp_get_container(s));
  qrn_umbel_rel_rsp_release(s);
  fin = UmbelUnpack(0x2245, packed);
  ASSERT_NE(fin, nullptr);
  // res gets no release of its own, so it is read while fin is still held.
  res = qrn_umbel_msg_get_result(fin);
  EXPECT_EQ(qrn_result_get_result(res), QRN_RESULT_NOK);
  EXPECT_EQ(qrn_result_get_code(res), 486);
  EXPECT_STREQ(qrn_result_get_phrase(res), "busy here");
  qrn_umbel_msg_release(fin);
}

// Body objects carry their module's label, cut to 15 characters.
TEST(UmbelKindTable, LabelsAndIds) {
  LogCapture log;
  qrn_umbel_setup_req_t* r = qrn_umbel_setup_req_create();
  EXPECT_STREQ(r->base.obj.label, "setup-req-msg");
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_setup_req_get_container(r)), 0x2141u);
  EXPECT_EQ(qrn_umbel_setup_req_get_container(r)->body->body_case, CC_MSG__BODY_SETUP_REQ);
  qrn_umbel_setup_req_release(r);
  // Creating with false gives the provisional id 0x2341; with true it would be 0x2241.
  qrn_umbel_setup_rsp_t* s = qrn_umbel_setup_rsp_create(false);
  EXPECT_EQ(qrn_umbel_msg_get_msg_id(qrn_umbel_setup_rsp_get_container(s)), 0x2341u);
  qrn_umbel_setup_rsp_release(s);
}
