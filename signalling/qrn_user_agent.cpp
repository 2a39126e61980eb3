/*
 * Keeps eight optional texts describing a client's device and software in one protobuf message,
 * shared by reference counting. Creation copies the texts, whether they come from the caller or
 * from a received message, and no function here changes them later. The getters lend out the
 * stored pointers, while packing and printing read the whole message. Destroying the object frees
 * the message and its copies through qrn_pb_allocator.
 */
#include "signalling/qrn_user_agent.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

constexpr char kTag[] = "QRN_MSG_TYPE";

namespace {

// Also runs for an object whose creation failed halfway, so pb may be null and some of the texts
// may be missing.
void user_agent_destroy(void* arg) {
  auto* ua = static_cast<qrn_user_agent_t*>(arg);
  if (ua->pb != nullptr) quarn_user_agent__free_unpacked(ua->pb, &qrn_pb_allocator);
  osm_mem_release(ua);
}

// Copies `text` into *field unless it is null; false on allocation failure.
bool set_text(char** field, const char* text) {
  // An absent text counts as success and leaves the field as the message initialiser set it, so
  // false can only mean that a copy failed.
  if (text == nullptr) return true;
  *field = qrn_pb_strdup(text);
  return *field != nullptr;
}

// Passing a null pointer to a %s conversion is undefined in standard C, so absent texts are
// replaced before formatting.
const char* or_null(const char* s) { return s ? s : "(null)"; }

}  // namespace

// Any of the texts may be null, even all eight; only a failed allocation makes this return null.
// The caller owns one reference to the result.
qrn_user_agent_t* qrn_user_agent_create(const char* os_name, const char* os_ver, const char* dev_name,
                                        const char* mcc_mnc, const char* app_ver, const char* engine_ver,
                                        const char* app_release_info, const char* manufacturer) {
  auto* ua = static_cast<qrn_user_agent_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_user_agent_t)));
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot allocate for user-agent");
    return nullptr;
  }
  // From here on a failure is undone by releasing the object, which runs user_agent_destroy. The
  // wrapper was zeroed, so pb reads as null until its allocation succeeds.
  osm_obj_init(ua, "qrn-user-agent", user_agent_destroy, ua);
  ua->pb = static_cast<QuarnUserAgent*>(qrn_pb_allocator.alloc(nullptr, sizeof(QuarnUserAgent)));
  if (ua->pb == nullptr) {
    OSM_LOG_ASSERT("cannot allocate for user-agent msg");
    osm_obj_release_default(ua);
    return nullptr;
  }
  // Has to precede the copies: the memory is not known to be zeroed, and the initialiser
  // overwrites every field.
  quarn_user_agent__init(ua->pb);
  QuarnUserAgent* pb = ua->pb;
  // The chain stops at the first failed copy. If dev_name fails, os_name and os_ver are already
  // stored and the release below frees them, while the remaining five were never tried.
  bool ok = set_text(&pb->os_name, os_name) && set_text(&pb->os_ver, os_ver) && set_text(&pb->dev_name, dev_name) &&
            set_text(&pb->mcc_mnc, mcc_mnc) && set_text(&pb->app_ver, app_ver) &&
            set_text(&pb->engine_ver, engine_ver) && set_text(&pb->app_release_info, app_release_info) &&
            set_text(&pb->manufacturer, manufacturer);
  if (!ok) {
    OSM_LOG_ASSERT("cannot allocate for user-agent msg");
    osm_obj_release_default(ua);
    return nullptr;
  }
  return ua;
}

// Makes a deep copy, so pb stays the caller's and may be freed straight after. Absent fields are
// passed on as null and stay absent.
qrn_user_agent_t* qrn_user_agent_create_from_protobuf(const QuarnUserAgent* pb) {
  if (pb == nullptr) {
    OSM_LOG_ASSERT("cannot create user-agent from protobuf, protobuf is null");
    return nullptr;
  }
  return qrn_user_agent_create(pb->os_name, pb->os_ver, pb->dev_name, pb->mcc_mnc, pb->app_ver, pb->engine_ver,
                               pb->app_release_info, pb->manufacturer);
}

// For an object created with app_ver "2.1" and app_release_info "2.1-beta" this returns
// "2.1-beta"; qrn_user_agent_get_kit_ver returns "2.1".
const char* qrn_user_agent_get_app_ver(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get app-release-info, ua is null");
    return nullptr;
  }
  return ua->pb->app_release_info;
}

// As with the other getters, null means either a null object or an absent text. The pointer is
// valid only while the caller keeps a reference to the object.
const char* qrn_user_agent_get_dev_name(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get dev-name, ua is null");
    return nullptr;
  }
  return ua->pb->dev_name;
}

const char* qrn_user_agent_get_engine_ver(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get engine-ver, ua is null");
    return nullptr;
  }
  return ua->pb->engine_ver;
}

const char* qrn_user_agent_get_kit_ver(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get app-info, ua is null");
    return nullptr;
  }
  return ua->pb->app_ver;
}

const char* qrn_user_agent_get_manufacturer(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get manufacturer, ua is null");
    return nullptr;
  }
  return ua->pb->manufacturer;
}

const char* qrn_user_agent_get_mcc_mnc(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get mcc-mnc, ua is null");
    return nullptr;
  }
  return ua->pb->mcc_mnc;
}

const char* qrn_user_agent_get_os_name(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get os-name, ua is null");
    return nullptr;
  }
  return ua->pb->os_name;
}

const char* qrn_user_agent_get_os_ver(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot get os-ver, ua is null");
    return nullptr;
  }
  return ua->pb->os_ver;
}

size_t qrn_user_agent_pack(qrn_user_agent_t* ua, uint8_t* out, size_t size) {
  if (ua == nullptr || out == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot pack user-agent, ua=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(ua),
                   static_cast<void*>(out), size);
    return 0;
  }
  size_t need = quarn_user_agent__get_packed_size(ua->pb);
  // Checked first because the generated pack function writes without a limit. A buffer of exactly
  // the needed size is accepted; one byte less gives 0 and leaves it untouched.
  if (need > size) {
    OSM_LOG(OSM_LOG_CRIT, kTag,
            "qrn-user-agent[%p] cannot be packed. buffer is too small (required=%zu,buff=%zu)",
            static_cast<void*>(ua), need, size);
    return 0;
  }
  return quarn_user_agent__pack(ua->pb, out);
}

// On a bad argument the buffer is not written, not even a terminator, so the caller must not read
// it then.
void qrn_user_agent_print(qrn_user_agent_t* ua, char* text, size_t size) {
  if (ua == nullptr || text == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot print user-agent, ua=%p,buffer=%p,buffer_sz=%zu", static_cast<void*>(ua),
                   static_cast<void*>(text), size);
    return;
  }
  const QuarnUserAgent* pb = ua->pb;
  osm_snprintf(text, size,
               "OS-Name:[%s],OS-Version:[%s],Device-Name:[%s],MCC.MNC:[%s],App-Version:[%s],Engine-Version:[%s],"
               "App-Release-Info:[%s],Manufacturer:[%s]",
               or_null(pb->os_name), or_null(pb->os_ver), or_null(pb->dev_name), or_null(pb->mcc_mnc),
               or_null(pb->app_ver), or_null(pb->engine_ver), or_null(pb->app_release_info),
               or_null(pb->manufacturer));
}

void qrn_user_agent_release(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot release user-agent, ua is null");
    return;
  }
  osm_obj_release_default(ua);
}

// Each successful retain needs its own qrn_user_agent_release; false means that no reference was
// gained.
bool qrn_user_agent_retain(qrn_user_agent_t* ua) {
  if (ua == nullptr) {
    OSM_LOG_ASSERT("cannot retain user-agent, ua is null");
    return false;
  }
  return osm_obj_retain_default(ua);
}
