#include "callengine/manager/mrl_user.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_str.h"

namespace {

constexpr const char* kTag = "mUSER";
constexpr size_t kAddressSize = sizeof(mrl_user_proxy_t::address);

}  // namespace

// The call-engine refusal line, written whether or not call tracing is on.
static void trace_refusal(const char* func, int line, const char* reason) {
  if (osm_log_level.load(std::memory_order_relaxed) < 1) return;
  osm_log_print(1, "TRACF", "--", func, line, "%*s- Fail and return %s:%s", osm_workqueue_tracer_get_depth() + 1, "",
                func, reason);
}

// Copies a text of the caller's fixed-size field, which need not be terminated.
template <size_t N, size_t M>
static void copy_field(char (&dst)[N], const char (&src)[M]) {
  const size_t n = strnlen(src, std::min(N, M) - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

template <size_t N>
static void copy_text(char (&dst)[N], const char* src) {
  osm_strlcpy(dst, N, src);
}

// Takes the configuration's value of `index` into dst; false when it holds none.
template <size_t N>
static bool copy_config_text(char (&dst)[N], mrl_config_t* config, int32_t index) {
  osm_ostr_t* value = osm_ostr_create(nullptr);
  const bool found = value && mrl_config_get_str_config(config, index, value) && osm_ostr_get_str(value);
  if (found) copy_text(dst, osm_ostr_get_str(value));
  osm_ostr_release(value);
  return found;
}

// The port as strtol reads it (leading digits; none gives 0), kept in 32 bits.
static int32_t parse_port(const char* text) {
  const long v = strtol(text, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// The proxies of a configured list ("," separated): null when the key holds
// no value; otherwise an array, empty when no item was valid.
static osm_array_t* _make_proxies_array_from_cfg(mrl_config_t* config, int32_t index) {
  osm_ostr_t* value = osm_ostr_create(nullptr);
  if (!value || !mrl_config_get_str_config(config, index, value) || !osm_ostr_get_str(value)) {
    osm_ostr_release(value);
    return nullptr;
  }
  std::string items = osm_ostr_get_str(value);
  osm_ostr_release(value);
  osm_array_t* array = osm_array_create(nullptr);
  if (!array) return nullptr;
  char* save = nullptr;
  for (char* item = osm_strtok_r(items.data(), ",", &save); item; item = osm_strtok_r(nullptr, ",", &save)) {
    mrl_user_proxy_t* proxy = mrl_user_proxy_create("", 0, 0);
    if (proxy && mrl_user_proxy_set_address_str(proxy, item))
      osm_array_obj_add(array, proxy);
    else
      OSM_LOG(OSM_LOG_MAJ, kTag, "invalid proxy address config[%s]", item);
    mrl_user_proxy_release(proxy);
  }
  return array;
}

static void mrl_user_destroy(void* arg) {
  auto* user = static_cast<mrl_user_t*>(arg);
  osm_array_release(user->proxies);
  osm_array_release(user->proxies6);
  osm_mem_release(user);
}

static void mrl_user_proxy_destroy(void* arg) { osm_mem_release(arg); }

static void log_proxies(osm_log_mmsg_t* mm, osm_array_t* array, const char* kind) {
  if (!array) return;
  const int32_t count = static_cast<int32_t>(osm_array_get_count(array));
  for (int32_t i = 0; i < count; ++i) {
    auto* p = static_cast<mrl_user_proxy_t*>(osm_array_obj_get(array, i));
    if (p) osm_log_msg_add(mm, " - %s%d: %s:%d(tp:%d)", kind, i + 1, p->address, p->udp_port, p->tcp_port);
  }
}

static void log_created(mrl_user_t* user) {
  if (osm_log_level.load(std::memory_order_relaxed) < 4) return;
  osm_log_mmsg_t mm{};
  osm_log_msg_begin(&mm, 4, kTag);
  osm_log_msg_add(&mm, "Created mrl-user");
  osm_log_msg_add(&mm, " - id: %s", user->userid);
  osm_log_msg_add(&mm, " - pd: ****");  // the client token is never shown
  osm_log_msg_add(&mm, " - zn: %s", user->zone);
  osm_log_msg_add(&mm, " - svc-id: %s", user->svc_id);
  log_proxies(&mm, user->proxies, "p");
  log_proxies(&mm, user->proxies6, "p6");
  osm_log_msg_end(&mm, "--", __func__, __LINE__);
}

// ---- public --------------------------------------------------------------

mrl_user_t* mrl_user_create(const mrl_user_param_t* param, mrl_config_t* config) {
  if (!param) {
    trace_refusal(__func__, __LINE__, "need param");
    return nullptr;
  }
  if (!param->proxies && !param->proxies6) {
    trace_refusal(__func__, __LINE__, "need proxies in param");
    return nullptr;
  }
  if (param->userid[0] == '\0') {
    trace_refusal(__func__, __LINE__, "need userid in param");
    return nullptr;
  }
  if (param->ctoken[0] == '\0') {
    trace_refusal(__func__, __LINE__, "need passwd in param");
    return nullptr;
  }
  if (param->zone[0] == '\0') {
    trace_refusal(__func__, __LINE__, "need domain in param");
    return nullptr;
  }
  auto* user = static_cast<mrl_user_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_user_t)));
  if (!user) return nullptr;

  if (config) {
    if (!copy_config_text(user->userid, config, MRL_CFG_UNF_ID)) copy_field(user->userid, param->userid);
    if (!copy_config_text(user->ctoken, config, MRL_CFG_UNF_CTOKEN)) copy_field(user->ctoken, param->ctoken);
    if (!copy_config_text(user->zone, config, MRL_CFG_UNF_ZONE)) copy_field(user->zone, param->zone);
    if (!copy_config_text(user->svc_id, config, MRL_CFG_UNF_SVC_ID)) copy_field(user->svc_id, param->svc_id);

    user->proxies = _make_proxies_array_from_cfg(config, MRL_CFG_UNF_PROXY_ADDR);
    if (!user->proxies) {
      if (param->proxies && !osm_array_retain(param->proxies)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot retain proxies array");
        osm_mem_release(user);
        return nullptr;
      }
      user->proxies = param->proxies;
      if (!user->proxies) OSM_LOG(OSM_LOG_INFO, kTag, "no ipv4 proxies");
    }
    user->proxies6 = _make_proxies_array_from_cfg(config, MRL_CFG_UNF_PROXY_ADDR6);
    if (!user->proxies6) {
      if (param->proxies6 && !osm_array_retain(param->proxies6)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot retain proxies6 array");
        osm_array_release(user->proxies);
        osm_mem_release(user);
        return nullptr;
      }
      user->proxies6 = param->proxies6;
      if (!user->proxies6) OSM_LOG(OSM_LOG_INFO, kTag, "no ipv6 proxies");
    }
  } else {
    copy_field(user->userid, param->userid);
    copy_field(user->ctoken, param->ctoken);
    copy_field(user->zone, param->zone);
    copy_field(user->svc_id, param->svc_id);
    if (param->proxies && !osm_array_retain(param->proxies)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot retain proxies array");
      osm_mem_release(user);
      return nullptr;
    }
    user->proxies = param->proxies;
    if (param->proxies6 && !osm_array_retain(param->proxies6)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain IPv6 proxies array");
      osm_array_release(user->proxies);
      osm_mem_release(user);
      return nullptr;
    }
    user->proxies6 = param->proxies6;
  }

  osm_obj_init(user, "user", mrl_user_destroy, user);
  log_created(user);
  return user;
}

const char* mrl_user_get_ctoken(mrl_user_t* user) { return user ? user->ctoken : nullptr; }

osm_array_t* mrl_user_get_proxies(mrl_user_t* user) { return user ? user->proxies : nullptr; }

osm_array_t* mrl_user_get_proxies6(mrl_user_t* user) { return user ? user->proxies6 : nullptr; }

const char* mrl_user_get_svc_id(mrl_user_t* user) { return user && user->svc_id[0] ? user->svc_id : nullptr; }

const char* mrl_user_get_userid(mrl_user_t* user) { return user ? user->userid : nullptr; }

const char* mrl_user_get_zone(mrl_user_t* user) { return user ? user->zone : nullptr; }

mrl_user_proxy_t* mrl_user_proxy_create(const char* address, int32_t udp_port, int32_t tcp_port) {
  if (!address) {
    OSM_LOG_ASSERT("address is null");
    return nullptr;
  }
  const size_t len = strlen(address);
  if (len > kAddressSize - 1) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "too long ipaddr(%s, sz=%zu) max=%d", address, len, static_cast<int>(kAddressSize));
    return nullptr;
  }
  auto* proxy = static_cast<mrl_user_proxy_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_user_proxy_t)));
  if (!proxy) return nullptr;
  osm_obj_init(proxy, "proxy", mrl_user_proxy_destroy, proxy);
  memcpy(proxy->address, address, len + 1);
  proxy->udp_port = udp_port;
  proxy->tcp_port = tcp_port;
  return proxy;
}

int32_t mrl_user_proxy_get_af(mrl_user_proxy_t* proxy) {
  if (!proxy) return 0;
  return strchr(proxy->address, '.') ? AF_INET : AF_INET6;
}

int32_t mrl_user_proxy_get_tcp_port(mrl_user_proxy_t* proxy) { return proxy ? proxy->tcp_port : -1; }

int32_t mrl_user_proxy_get_udp_port(mrl_user_proxy_t* proxy) { return proxy ? proxy->udp_port : -1; }

void mrl_user_proxy_release(mrl_user_proxy_t* proxy) { osm_obj_release(proxy, "dflt-user", "--", __LINE__); }

bool mrl_user_proxy_retain(mrl_user_proxy_t* proxy) { return osm_obj_retain(proxy, "dflt-user", "--", __LINE__); }

bool mrl_user_proxy_set_address_str(mrl_user_proxy_t* proxy, const char* text) {
  if (!proxy || !text) {
    OSM_LOG_ASSERT("proxy(%p) or address text(%p) is null", static_cast<void*>(proxy), static_cast<const void*>(text));
    return false;
  }
  // IPv4 "a.b.c.d:port" (address before the first ':'), else "[v6]:port"
  // (address up to and including the ']').
  const char* address_end = nullptr;
  if (strchr(text, '.')) {
    address_end = strchr(text, ':');
  } else if (const char* bracket = strstr(text, "]:")) {
    address_end = bracket + 1;
  }
  if (!address_end) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "user proxy config[%s] is not valid", text);
    return false;
  }
  const int32_t port = parse_port(address_end + 1);
  const size_t len = std::min(static_cast<size_t>(address_end - text), kAddressSize - 1);
  osm_snprintf(proxy->address, kAddressSize, "%.*s", static_cast<int>(len), text);
  proxy->udp_port = port;
  proxy->tcp_port = port;
  return true;
}

int32_t mrl_user_proxy_to_str(mrl_user_proxy_t* proxy, char* buffer, size_t size) {
  if (!proxy || !buffer || size == 0) return 0;
  const int n = osm_snprintf(buffer, size, "ip:%s  up:%d  tp:%d", proxy->address, proxy->udp_port, proxy->tcp_port);
  if (n < 0) return 0;
  return static_cast<int32_t>(std::min(static_cast<size_t>(n), size - 1));
}

void mrl_user_release(mrl_user_t* user) { osm_obj_release(user, "dflt-user", "--", __LINE__); }

bool mrl_user_retain(mrl_user_t* user) { return osm_obj_retain(user, "dflt-user", "--", __LINE__); }
