// Stand-ins of call control's stream creation and conference set-up for
// test programs (see mrl_conf_call_standin.h).
#include "callengine/testing/mrl_conf_call_standin.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "mCALL";

const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

mrl_stream_t* _mrl_call_add_stream(mrl_call_t* call, uint32_t media_type, uint32_t index, const char* src_userid,
                                   const char* src_svc_id, const char* dst_userid, const char* dst_svc_id,
                                   osm_ostr_t* chan_name, uint32_t chan_id, uint32_t media_srcid, uint32_t fec_srcid,
                                   bool start) {
  if (!call) return nullptr;
  mrl_media_t* media = mrl_media_arr_find(call->media_arr, media_type, index);
  mrl_stream_t* s = media ? mrl_media_create_stream(media, src_userid, src_svc_id, dst_userid, dst_svc_id, chan_name,
                                                    chan_id)
                          : nullptr;
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to create stream (%s/%s@%s/%s@%s/m%uf%u/%s/", call->name,
            mrl_media_type_str(static_cast<int32_t>(media_type)), or_empty(src_userid), or_empty(src_svc_id),
            or_empty(dst_userid), or_empty(dst_svc_id), media_srcid, fec_srcid, start ? "start" : "no-start");
    return nullptr;
  }
  if (!mrl_media_open_and_add_stream(media, s, media_srcid, fec_srcid, start)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to open stream (%s/%s@%s/%s@%s/m%uf%u/%s/", call->name,
            mrl_media_type_str(static_cast<int32_t>(media_type)), or_empty(src_userid), or_empty(src_svc_id),
            or_empty(dst_userid), or_empty(dst_svc_id), media_srcid, fec_srcid, start ? "start" : "no-start");
    mrl_stream_release(s);
    return nullptr;
  }
  return s;
}

void mrl_call_standin_enter_conf(mrl_call_t* call) {
  if (!call) return;
  struct Ctx {
    mrl_call_t* call;
  } ctx{call};
  osm_workqueue_sync(
      call->wq,
      [](void* p) {
        mrl_call_t* c = static_cast<Ctx*>(p)->call;
        mrl_call_set_role(c, MRL_CALL_ROLE_PARTICIPANT);
        mrl_call_set_comm_type(c, MRL_CALL_COMM_TYPE_CONF);
        c->state = MRL_CALL_STATE_COMM;
      },
      &ctx);
}
