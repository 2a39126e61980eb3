#include "signalling/umbel/qrn_umbel_participate.h"

#include <cstring>

#include "signalling/proto/mrl_util.h"
#include "runtime/osm_compress.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg_type.h"

namespace {

uint32_t conv_recv_rtp(uint32_t mode) { return static_cast<uint32_t>(mrl_util_recv_rtp_to_pb(mode)); }

uint32_t conv_room_attr(uint32_t attr) { return attr == QUARN_ROOM_ATTR__ONLY_VS ? attr : 0; }

uint32_t conv_content_type_from_pb(uint32_t wire) {
  return qrn_convert_content_type_from_pb(static_cast<int32_t>(wire));
}

const qrn_umbel_print_field_t kParticipateReqFields[] = {
    qrn_umbel_pf("participant"),
    qrn_umbel_pf("room_id"),
    qrn_umbel_pf("p_zone"),
    qrn_umbel_pf("x_zone"),
    qrn_umbel_pf("dorak_ip"),
    qrn_umbel_pf("mix_ip"),
    qrn_umbel_pf("mix_port"),
    qrn_umbel_pf_ua,
    qrn_umbel_pf("dev_id"),
    qrn_umbel_pf_comm_flags("comm_type_flags"),
    qrn_umbel_pf_capas("capas"),
    qrn_umbel_pf("offer"),
    qrn_umbel_pf("credential"),
    qrn_umbel_pf_secret("svc_key"),
    qrn_umbel_pf_net_type("net_type"),
    qrn_umbel_pf("m_chan_id"),
    qrn_umbel_pf("crt"),
    qrn_umbel_pf("path_check"),
    qrn_umbel_pf_features("features"),
    qrn_umbel_pf("stid"),
    qrn_umbel_pf("svc_id"),
    qrn_umbel_pf("tgt_svc_id"),
    qrn_umbel_pf_enum("room_attrs", qrn_room_attr_get_name),
    qrn_umbel_pf_enum("recv_rtp", qrn_ue_recv_rtp_get_name),
    qrn_umbel_pf("max_chan_cnt"),
    qrn_umbel_pf("unavail_to_sec"),
};

const qrn_umbel_print_field_t kParticipateRspFields[] = {
    qrn_umbel_pf_result,
    qrn_umbel_pf_rel_code("rel_code"),
    qrn_umbel_pf("rel_phrase"),
    qrn_umbel_pf("cfgs"),
    qrn_umbel_pf("answer"),
    qrn_umbel_pf("releaser"),
    qrn_umbel_pf("m_chan_id"),
    qrn_umbel_pf_enum("contents_type", qrn_content_type_get_name, conv_content_type_from_pb),
    qrn_umbel_pf("contents"),
    qrn_umbel_pf("stops"),
    qrn_umbel_pf("comp_cfgs"),
    qrn_umbel_pf_comp("comp_cfgs_type"),
    qrn_umbel_pf_comp("comp_contents_type"),
};

}  // namespace

QRN_UMBEL_MODULE(participate_req, "participate-req-msg", 'N', false, 51, cc_participate_req, kParticipateReqFields);
QRN_UMBEL_MODULE(participate_rsp, "participate-rsp-msg", 'N', true, 52, cc_participate_rsp, kParticipateRspFields);

QRN_UMBEL_OP_CREATE_REQ(participate_req)
QRN_UMBEL_OP_FROM_CMSG_REQ(participate_req)
QRN_UMBEL_OP_CONTAINER(participate_req)
QRN_UMBEL_OP_REFS(participate_req)
QRN_UMBEL_SET_STRING(participate_req, participant)
QRN_UMBEL_SET_STRING(participate_req, room_id)
QRN_UMBEL_SET_STRING(participate_req, p_zone)
QRN_UMBEL_SET_STRING(participate_req, x_zone)
QRN_UMBEL_SET_STRING(participate_req, dorak_ip)
QRN_UMBEL_SET_STRING(participate_req, mix_ip)
QRN_UMBEL_SET_STRING(participate_req, dev_id)
QRN_UMBEL_SET_STRING(participate_req, svc_key)
QRN_UMBEL_SET_STRING(participate_req, stid)
QRN_UMBEL_SET_STRING(participate_req, svc_id)
QRN_UMBEL_SET_STRING(participate_req, tgt_svc_id)
QRN_UMBEL_SET_BYTES(participate_req, offer)
QRN_UMBEL_SET_BYTES(participate_req, credential)
QRN_UMBEL_SET_VALUE(participate_req, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_SET_VALUE(participate_req, mix_port, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(participate_req, max_chan_cnt, uint32_t, nullptr)
QRN_UMBEL_SET_VALUE(participate_req, unavail_to_sec, uint32_t, nullptr)
QRN_UMBEL_SET_BOOL(participate_req, crt)
QRN_UMBEL_SET_BOOL(participate_req, path_check)
QRN_UMBEL_SET_VALUE(participate_req, comm_type_flags, uint32_t, mrl_util_media_type_mask)
QRN_UMBEL_SET_VALUE(participate_req, net_type, uint32_t, qrn_convert_net_type_to_pb)
QRN_UMBEL_SET_VALUE(participate_req, recv_rtp, uint32_t, conv_recv_rtp)
QRN_UMBEL_SET_ENUMS(participate_req, capas, qrn_umbel_conv_ue_capa_to_pb)
QRN_UMBEL_SET_ENUMS(participate_req, room_attrs, conv_room_attr)
QRN_UMBEL_SET_UA(participate_req)
QRN_UMBEL_SET_FEATURES(participate_req, features)

QRN_UMBEL_OP_CREATE_RSP(participate_rsp)
QRN_UMBEL_OP_FROM_CMSG_RSP(participate_rsp)
QRN_UMBEL_OP_CONTAINER(participate_rsp)
QRN_UMBEL_OP_REFS(participate_rsp)
QRN_UMBEL_OP_RESULT(participate_rsp)
QRN_UMBEL_GET_STRING(participate_rsp, releaser)
QRN_UMBEL_GET_STRING(participate_rsp, cfgs)
QRN_UMBEL_GET_BYTES(participate_rsp, answer)
QRN_UMBEL_GET_BYTES(participate_rsp, contents)
QRN_UMBEL_GET_BYTES(participate_rsp, comp_cfgs)
QRN_UMBEL_GET_VALUE(participate_rsp, m_chan_id, uint64_t, nullptr)
QRN_UMBEL_GET_VALUE(participate_rsp, contents_type, uint32_t, conv_content_type_from_pb)
QRN_UMBEL_GET_VALUE(participate_rsp, comp_cfgs_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)
QRN_UMBEL_GET_VALUE(participate_rsp, comp_contents_type, uint32_t, qrn_umbel_conv_comp_type_from_pb)

int32_t qrn_umbel_participate_rsp_read_cfgs(qrn_umbel_participate_rsp_t* m, uint8_t* buffer, size_t size,
                                            qrn_bytes_view_t* cfgs) {
  if (m == nullptr) {
    OSM_LOG_ASSERT("cannot read cfgs, msg is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (cfgs == nullptr) {
    OSM_LOG_ASSERT("cannot read cfgs, cfgs is null");
    return QRN_ERR_INVALID_PARAM;
  }
  *cfgs = {nullptr, 0};
  uint32_t comp = 0;
  if (qrn_umbel_participate_rsp_get_comp_cfgs_type(m, &comp) && comp != QRN_COMP_TYPE_NONE) {
    if (buffer == nullptr) {
      OSM_LOG_ASSERT("cannot read cfgs, buffer is null");
      return QRN_ERR_INVALID_PARAM;
    }
    if (size < QRN_UMBEL_PARTICIPATE_CFGS_MAX) {
      OSM_LOG_ASSERT("cannot read cfgs, buffer is too small (%zu < %zu)", size, QRN_UMBEL_PARTICIPATE_CFGS_MAX);
      return QRN_ERR_BUFF_TOO_SHORT;
    }
    qrn_bytes_view_t z = qrn_umbel_participate_rsp_get_comp_cfgs(m);
    if (z.data == nullptr || z.length == 0) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG, "cannot read comp_cfgs, comp_cfgs_type is set but comp_cfgs is empty");
      return QRN_ERR_INVALID_MSG;
    }
    // The output area is exactly the limit: a stream that inflates to more
    // fails like a corrupt one instead of being cut to what fits.
    int n = osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, z.data, z.length, buffer,
                                    QRN_UMBEL_PARTICIPATE_CFGS_MAX);
    if (n < 0) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_MSG_TAG,
              "cannot read comp_cfgs, %zu bytes are corrupt or inflate to more than %zu bytes", z.length,
              QRN_UMBEL_PARTICIPATE_CFGS_MAX);
      return QRN_ERR_INVALID_MSG;
    }
    *cfgs = {buffer, static_cast<size_t>(n)};
    return QRN_ERR_OK;
  }
  if (const char* text = qrn_umbel_participate_rsp_get_cfgs(m); text != nullptr)
    *cfgs = {reinterpret_cast<const uint8_t*>(text), strlen(text)};
  return QRN_ERR_OK;
}
