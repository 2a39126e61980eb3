#include "sdk/core/sonavi_brask.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/crypto.h>

#include "media/core/cir_task.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavi_brask_int.h"
#include "sdk/core/sonavi_env.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kDbgTag = "SonaviDBG";
constexpr const char* kOwner = "dflt-user";
// A wire value the server's logs key on; it stays as it is.
constexpr const char* kUserAgent = "curl/7.42.0";
constexpr const char* kPlatform = "DESKTOPWIN";
constexpr size_t kInfoHeaderSize = 1024;

bool given(const char* text) { return text && *text; }

// Whether `url` names an HTTPS address. Every request carries the API key, a
// bearer token or call statistics, so any other scheme (plain HTTP, a local
// file, none at all, which libcurl would take as HTTP) is refused before a
// byte goes out. The refusal names the scheme and host only: a URL's user,
// password and query may hold secrets. A URL that does not parse is left to
// libcurl, which fails it the same way (and takes only HTTPS in any case).
bool https_url(const char* url) {
  if (!url) return true;
  CURLU* u = curl_url();
  if (!u) return true;
  bool ok = true;
  if (curl_url_set(u, CURLUPART_URL, url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    ok = scheme && strcasecmp(scheme, "https") == 0;
    if (!ok) {
      char shown_scheme[64];
      char shown_host[256];
      osm_str_escape(shown_scheme, sizeof(shown_scheme), scheme, scheme ? strlen(scheme) : 0);
      osm_str_escape(shown_host, sizeof(shown_host), host, host ? strlen(host) : 0);
      OSM_LOG(OSM_LOG_MIN, kTag, "request refused: only https is allowed (scheme \"%s\", host \"%s\")", shown_scheme,
              shown_host);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// Tells libcurl to speak HTTPS only, for the request and for any redirection
// (none is followed today; this holds should that change). False when this
// libcurl cannot be told, and the request then does not go out.
bool https_only(CURL* h) {
#if LIBCURL_VERSION_NUM >= 0x075500
  const bool ok = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
#else
  const bool ok = curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
#endif
  if (!ok) OSM_LOG(OSM_LOG_MIN, kTag, "request refused: libcurl cannot be limited to https");
  return ok;
}
bool two_chars(const char* text) { return text && strlen(text) == 2; }

// Adds `obj` as a value of its own and drops the local reference to it: the
// outer object holds it from then on (or nothing does, when adding failed).
bool add_object(osm_json_t* json, const char* key, osm_json_t* obj) {
  if (!obj) return false;
  osm_json_value_t v{};
  v.type = OSM_JSON_OBJECT;
  v.u.obj = obj;
  const bool ok = osm_json_add_key_value(json, key, &v);
  osm_json_release(obj);
  return ok;
}

// "requestContext": own user id, own service id, the own country code when
// it has two characters, and the API key in API-key mode.
osm_json_t* make_request_context(const char* my_id, const char* my_service_id, const char* my_country_code,
                                 const char* api_key) {
  osm_json_t* rc = osm_json_create(nullptr);
  if (!rc) return nullptr;
  bool ok = osm_json_add_key_value_str(rc, "userId", my_id) && osm_json_add_key_value_str(rc, "serviceId", my_service_id);
  if (ok && two_chars(my_country_code)) ok = osm_json_add_key_value_str(rc, "countryCode", my_country_code);
  if (ok && given(api_key)) ok = osm_json_add_key_value_str(rc, "slaKey", api_key);
  if (!ok) {
    osm_json_release(rc);
    return nullptr;
  }
  return rc;
}

// Writes the pointer into the next slot and has the pack hold a reference;
// false when the object is already released.
bool put_held(osm_ova_t* pack, void* obj) {
  osm_ova_put(pack, obj);
  return _osm_ova_add_obj_safety(pack, obj);
}

// The pack of an acquire or join request: URL, body, context, token (or an
// empty slot), callback. Takes over nothing; the caller drops its own
// references afterwards.
osm_ova_t* make_request_pack(const char* label, osm_ostr_t* url, osm_json_t* body, void* ctx, osm_ostr_t* token,
                             sonavi_brask_response_cb callback) {
  osm_ova_t* pack = osm_ova_create(sonavi_env_get_ova_pool(), 1, label);
  if (!pack) return nullptr;
  bool ok = put_held(pack, url) && put_held(pack, body) && put_held(pack, ctx);
  if (ok) {
    if (token)
      ok = put_held(pack, token);
    else
      osm_ova_put(pack, static_cast<void*>(nullptr));
  }
  if (ok) osm_ova_put(pack, callback);
  if (!ok) {
    osm_ova_release(pack);
    return nullptr;
  }
  return pack;
}

// The URL of a request kind and, in token mode, the token.
struct request_texts {
  osm_ostr_t* url = nullptr;
  osm_ostr_t* token = nullptr;
  ~request_texts() {
    osm_ostr_release(url);
    osm_ostr_release(token);
  }
};

bool make_texts(request_texts& t, const char* access_token) {
  t.url = osm_ostr_create(nullptr);
  if (!t.url) return false;
  if (given(access_token)) {
    t.token = osm_ostr_create_with_str(nullptr, access_token);
    if (!t.token) return false;
  }
  return true;
}

// Runs an acquire or join task: the transfer, then the callback, always.
void run_request(cir_task_ctx_t* task) {
  osm_ova_t* pack = task->args;
  auto* url = osm_ova_next_as<osm_ostr_t*>(pack);
  auto* body = osm_ova_next_as<osm_json_t*>(pack);
  auto* ctx = osm_ova_next_as<void*>(pack);
  auto* token = osm_ova_next_as<osm_ostr_t*>(pack);
  auto callback = osm_ova_next_as<sonavi_brask_response_cb>(pack);
  if (!callback) return;  // refused when the request was made

  int32_t status = 0;
  osm_json_t* response = nullptr;
  int32_t result = SONAVI_BRASK_RES_OTHER;

  // The body is serialised whole, into a buffer of its own length.
  const size_t body_len = osm_json_get_stringfy_sz(body, 0);
  std::string body_text(body_len, '\0');
  if (body_len == 0 || osm_json_stringfy(body, body_text.data(), body_len) != body_len) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot serialise the request body");
  } else {
    char info[kInfoHeaderSize];
    _make_sonavi_info(info, sizeof(info));
    OSM_LOG(OSM_LOG_INFO, kTag, "Brask Sonavi Info Header : [%s]", info);
    curl_slist* headers = curl_slist_append(nullptr, "accept:application/json");
    curl_slist* tail = headers ? curl_slist_append(headers, "content-type:application/json") : nullptr;
    if (tail) tail = curl_slist_append(headers, info);
    osm_ostr_t* bearer = nullptr;
    if (tail && token) {
      bearer = osm_ostr_create(nullptr);
      tail = bearer && osm_ostr_format(bearer, "Authorization: Bearer %s", osm_ostr_get_str(token))
                 ? curl_slist_append(headers, osm_ostr_get_str(bearer))
                 : nullptr;
    }
    if (tail)
      result = _send_request(osm_ostr_get_str(url), headers, body_text.c_str(), &status, &response);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "cannot build the request headers");
    curl_slist_free_all(headers);
    osm_ostr_release(bearer);
  }
  callback(ctx, response, status, result);
  if (response) osm_json_release(response);
}

void _task_acquire_call(cir_task_ctx_t* task) { run_request(task); }
void _task_join_groupcall(cir_task_ctx_t* task) { run_request(task); }

bool post_request(osm_taskqueue_t* queue, osm_ova_t* pack, cir_task_handler_t handler) {
  if (!pack) return false;
  // On a refusal the queue has released what it took; the last reference
  // goes here, and the context and texts with it.
  const bool ok = cir_taskqueue_async(queue, handler, nullptr, pack, nullptr, nullptr, nullptr, nullptr);
  osm_ova_release(pack);
  return ok;
}

// Statistics posts queued or running on a work queue; sonavi_brask_wait_posts
// lets the SDK's release wait for them, so that no request still runs in
// libcurl while the process that released the SDK exits.
// The lock and condition are never destroyed: a post of a host that exits
// without releasing the SDK may still end on a worker while the process's
// statics go.
struct PostCount {
  osm::Mutex mu;
  osm::CondVar cv;
  int32_t n OSM_GUARDED_BY(mu) = 0;
};
PostCount& posts() {
  static PostCount* const p = new PostCount;
  return *p;
}

void posts_add(int32_t n) {
  PostCount& p = posts();
  osm::MutexLock hold(p.mu);
  p.n += n;
  if (p.n == 0) p.cv.notify_all();
}

void _task_post_stat(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* url = osm_ova_next_as<osm_ostr_t*>(pack);
  auto* body = osm_ova_next_as<osm_ostr_t*>(pack);
  curl_slist* headers = curl_slist_append(nullptr, "accept:application/json");
  curl_slist* tail = headers ? curl_slist_append(headers, "content-type:application/json") : nullptr;
  if (tail) {
    int32_t status = 0;
    _send_request(osm_ostr_get_str(url), headers, osm_ostr_get_str(body), &status, nullptr);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot build the request headers");
  }
  curl_slist_free_all(headers);
  osm_ova_release(pack);
  posts_add(-1);
}

}  // namespace

int32_t _sonavi_brask_result_of(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return SONAVI_BRASK_RES_OK;
    case CURLE_OPERATION_TIMEDOUT:
      return SONAVI_BRASK_RES_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return SONAVI_BRASK_RES_CERT;
    case CURLE_COULDNT_CONNECT:
      return SONAVI_BRASK_RES_CONNECT;
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return SONAVI_BRASK_RES_URL;
    default:
      return SONAVI_BRASK_RES_OTHER;
  }
}

void _make_sonavi_info(char* out, size_t size) {
  osm_snprintf(out, size, "X-QRN-INFO: %s\t%s\t%s\t%s", kPlatform, sonavi_env_get_app_version(),
               sonavi_env_get_os_name(), sonavi_env_get_os_ver());
}

size_t _write_body(char* chunk, size_t size, size_t count, void* buffer) {
  auto* buf = static_cast<sonavi_brask_resp_buf_t*>(buffer);
  const size_t n = size * count;
  if (buf->too_large || n > SONAVI_BRASK_RESPONSE_MAX - buf->length) {
    osm_mem_release(buf->data);
    *buf = sonavi_brask_resp_buf_t{};
    buf->too_large = true;
    return 0;
  }
  if (n >= buf->capacity - buf->length) {
    // At most the limit and its NUL: the check above keeps length + n there.
    const size_t capacity = std::min(std::max(buf->capacity * 2, buf->length + n + 1), SONAVI_BRASK_RESPONSE_MAX + 1);
    if (!buf->data) {
      void* block = osm_mem_malloc(nullptr, 8, capacity);
      if (!block) return 0;
      buf->data = static_cast<char*>(block);
    } else {
      void* block = buf->data;
      if (!osm_mem_realloc(&block, capacity)) return 0;
      buf->data = static_cast<char*>(block);
    }
    buf->capacity = capacity;
  }
  memcpy(buf->data + buf->length, chunk, n);
  buf->length += n;
  buf->data[buf->length] = '\0';
  return n;
}

size_t _write_header(char* /*chunk*/, size_t size, size_t count, void* /*buffer*/) { return size * count; }

int32_t _send_request(const char* url, curl_slist* headers, const char* body, int32_t* http_status,
                      osm_json_t** response) {
  if (!https_url(url)) {
    if (http_status) *http_status = 0;
    return SONAVI_BRASK_RES_URL;
  }
  CURL* h = curl_easy_init();
  if (!h) return SONAVI_BRASK_RES_OTHER;
  if (!https_only(h)) {
    curl_easy_cleanup(h);
    if (http_status) *http_status = 0;
    return SONAVI_BRASK_RES_OTHER;
  }
  sonavi_brask_resp_buf_t buf{};
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Redirections are not followed: a 3xx ends the request with its status.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    OSM_LOG(OSM_LOG_INFO, kTag, "post body (%zu characters)", strlen(body));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, _write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &buf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, _write_header);
  // An answer that announces its length beyond the limit is refused before
  // its body comes; one that does not is stopped by _write_body.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(SONAVI_BRASK_RESPONSE_MAX));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(SONAVI_BRASK_TIMEOUT_SEC));
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  const char* ca_path = sonavi_env_get_ca_path();
  if (given(ca_path)) curl_easy_setopt(h, CURLOPT_CAINFO, ca_path);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to perform http request %s", curl_easy_strerror(code));
  long status = 0;
  double elapsed = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &elapsed);
  curl_easy_cleanup(h);
  // Requests run on pool threads that outlive the SDK: the TLS library's
  // state of this thread (its error queue, its random generator) goes with
  // the request, so that none is left behind when the process ends.
  OPENSSL_thread_stop();
  if (http_status) *http_status = static_cast<int32_t>(status);
  OSM_LOG(OSM_LOG_INFO, kTag, "res = %d(%s), RESPONSE-CODE = %ld elapsed=%.3f", static_cast<int>(code),
          curl_easy_strerror(code), status, elapsed);

  if (buf.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "RESPONSE BODY refused: larger than %zu bytes",
            static_cast<size_t>(SONAVI_BRASK_RESPONSE_MAX));
  } else if (status < 200 || status > 299) {
    // Errors are short; their head is enough to see what went wrong. The
    // server's text is escaped, so it stays on this one line.
    const size_t shown = std::min(buf.length, static_cast<size_t>(SONAVI_BRASK_LOGGED_BODY_MAX));
    char text[SONAVI_BRASK_LOGGED_BODY_MAX * 4 + 1];
    osm_str_escape(text, sizeof(text), buf.data, shown);
    if (shown < buf.length)
      OSM_LOG(OSM_LOG_MIN, kTag, "RESPONSE BODY = %s ... (%zu bytes in all)", text, buf.length);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "RESPONSE BODY = %s", text);
  } else if (code != CURLE_OK || status != 200) {
    // A successful answer carries the call's tokens: only its size is logged.
    OSM_LOG(OSM_LOG_MIN, kTag, "RESPONSE BODY (%zu characters)", buf.length);
  } else if (response) {
    *response = buf.length ? osm_json_create_from_str(nullptr, buf.data, buf.length) : nullptr;
    OSM_LOG(OSM_LOG_INFO, kDbgTag, "response length=%zu", buf.length);
  }
  osm_mem_release(buf.data);
  return _sonavi_brask_result_of(code);
}

osm_ova_t* _sonavi_brask_prepare_acquire(void* ctx, const char* server_url, const char* my_id,
                                         const char* my_service_id, const char* my_country_code,
                                         const char* peer_id, const char* peer_service_id,
                                         const char* peer_country_code, const char* api_key,
                                         const char* access_token, uint8_t start_with_video,
                                         const char* user_call_data, sonavi_brask_response_cb callback) {
  if (!ctx || !server_url || !my_id || !my_service_id || !peer_id || !peer_service_id || !callback) {
    OSM_LOG_ASSERT("invalid argument (ctx=%p, url=%p, ids=%p,%p,%p,%p, callback=%s)", ctx,
                   static_cast<const void*>(server_url), static_cast<const void*>(my_id),
                   static_cast<const void*>(my_service_id), static_cast<const void*>(peer_id),
                   static_cast<const void*>(peer_service_id), callback ? "set" : "null");
    return nullptr;
  }
  const bool v1 = given(api_key);
  request_texts t;
  if (!make_texts(t, access_token) ||
      !osm_ostr_format(t.url, "%s/%s/call/acquire/%s/%s", server_url, v1 ? "v1" : "v2", peer_service_id, peer_id))
    return nullptr;

  osm_json_t* body = osm_json_create(nullptr);
  if (!body) return nullptr;
  bool ok = add_object(body, "requestContext", make_request_context(my_id, my_service_id, my_country_code, api_key)) &&
            osm_json_add_key_value_str(body, "callType", start_with_video ? "V" : "A") &&
            osm_json_add_key_value_str(body, "stid", user_call_data ? user_call_data : "");
  if (ok && two_chars(peer_country_code)) {
    osm_json_t* to = osm_json_create(nullptr);
    ok = to && osm_json_add_key_value_str(to, "countryCode", peer_country_code);
    if (ok)
      ok = add_object(body, "to", to);
    else if (to)
      osm_json_release(to);
  }
  if (!ok) {
    osm_json_release(body);
    return nullptr;
  }

  if (v1) OSM_LOG(OSM_LOG_INFO, kTag, "request acquire call for v1");
  OSM_LOG(OSM_LOG_INFO, kTag, "Try to acquire call from %s:%s to %s:%s", my_id, my_service_id, peer_id,
          peer_service_id);
  osm_ova_t* pack = make_request_pack("acquirecall", t.url, body, ctx, t.token, callback);
  osm_json_release(body);
  return pack;
}

osm_ova_t* _sonavi_brask_prepare_join(void* ctx, const char* server_url, const char* my_id,
                                      const char* my_service_id, const char* my_country_code, const char* room_id,
                                      const char* room_service_id, uint8_t start_with_video, const char* api_key,
                                      const char* access_token, int32_t join_type,
                                      sonavi_brask_response_cb callback) {
  if (!ctx || !server_url || !my_id || !my_service_id || !room_id || !room_service_id || !callback) {
    OSM_LOG_ASSERT("invalid argument (ctx=%p, url=%p, ids=%p,%p,%p,%p, callback=%s)", ctx,
                   static_cast<const void*>(server_url), static_cast<const void*>(my_id),
                   static_cast<const void*>(my_service_id), static_cast<const void*>(room_id),
                   static_cast<const void*>(room_service_id), callback ? "set" : "null");
    return nullptr;
  }
  const bool v1 = given(api_key);
  request_texts t;
  if (!make_texts(t, access_token) ||
      !osm_ostr_format(t.url, "%s/%s/gcall/%s/%s/join", server_url, v1 ? "v1" : "v2", room_service_id, room_id))
    return nullptr;

  osm_json_t* body = osm_json_create(nullptr);
  if (!body) return nullptr;
  const bool ok =
      add_object(body, "requestContext", make_request_context(my_id, my_service_id, my_country_code, api_key)) &&
      osm_json_add_key_value_str(body, "mediaType", start_with_video ? "V" : "A") &&
      osm_json_add_key_value_str(body, "type", join_type == 1 ? "S" : "G");
  if (!ok) {
    osm_json_release(body);
    return nullptr;
  }

  if (v1) OSM_LOG(OSM_LOG_INFO, kTag, "request join conference for v1");
  OSM_LOG(OSM_LOG_INFO, kTag, "Try to join conference %s:%s to %s:%s", my_id, my_service_id, room_id,
          room_service_id);
  osm_ova_t* pack = make_request_pack("post_stat", t.url, body, ctx, t.token, callback);
  osm_json_release(body);
  return pack;
}

bool sonavi_brask_request_acquire_call(osm_taskqueue_t* queue, void* ctx, const char* server_url, const char* my_id,
                                       const char* my_service_id, const char* my_country_code, const char* peer_id,
                                       const char* peer_service_id, const char* peer_country_code,
                                       const char* api_key, const char* access_token, uint8_t start_with_video,
                                       const char* user_call_data, sonavi_brask_response_cb callback) {
  return post_request(queue,
                      _sonavi_brask_prepare_acquire(ctx, server_url, my_id, my_service_id, my_country_code, peer_id,
                                                    peer_service_id, peer_country_code, api_key, access_token,
                                                    start_with_video, user_call_data, callback),
                      _task_acquire_call);
}

bool sonavi_brask_request_acquire_call_with_api_key(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                    const char* my_id, const char* my_service_id,
                                                    const char* my_country_code, const char* peer_id,
                                                    const char* peer_service_id, const char* peer_country_code,
                                                    const char* api_key, uint8_t start_with_video,
                                                    const char* user_call_data, sonavi_brask_response_cb callback) {
  return sonavi_brask_request_acquire_call(queue, ctx, server_url, my_id, my_service_id, my_country_code, peer_id,
                                           peer_service_id, peer_country_code, api_key, nullptr, start_with_video,
                                           user_call_data, callback);
}

bool sonavi_brask_request_acquire_call_with_token(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                  const char* my_id, const char* my_service_id,
                                                  const char* my_country_code, const char* peer_id,
                                                  const char* peer_service_id, const char* peer_country_code,
                                                  const char* access_token, uint8_t start_with_video,
                                                  const char* user_call_data, sonavi_brask_response_cb callback) {
  return sonavi_brask_request_acquire_call(queue, ctx, server_url, my_id, my_service_id, my_country_code, peer_id,
                                           peer_service_id, peer_country_code, nullptr, access_token,
                                           start_with_video, user_call_data, callback);
}

bool sonavi_brask_request_join_groupcall(osm_taskqueue_t* queue, void* ctx, const char* server_url, const char* my_id,
                                         const char* my_service_id, const char* my_country_code, const char* room_id,
                                         const char* room_service_id, uint8_t start_with_video, const char* api_key,
                                         const char* access_token, int32_t join_type,
                                         sonavi_brask_response_cb callback) {
  return post_request(queue,
                      _sonavi_brask_prepare_join(ctx, server_url, my_id, my_service_id, my_country_code, room_id,
                                                 room_service_id, start_with_video, api_key, access_token, join_type,
                                                 callback),
                      _task_join_groupcall);
}

bool sonavi_brask_request_join_groupcall_with_api_key(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                      const char* my_id, const char* my_service_id,
                                                      const char* my_country_code, const char* room_id,
                                                      const char* room_service_id, uint8_t start_with_video,
                                                      int32_t join_type, const char* api_key,
                                                      sonavi_brask_response_cb callback) {
  return sonavi_brask_request_join_groupcall(queue, ctx, server_url, my_id, my_service_id, my_country_code, room_id,
                                             room_service_id, start_with_video, api_key, nullptr, join_type,
                                             callback);
}

bool sonavi_brask_request_join_groupcall_with_token(osm_taskqueue_t* queue, void* ctx, const char* server_url,
                                                    const char* my_id, const char* my_service_id,
                                                    const char* my_country_code, const char* room_id,
                                                    const char* room_service_id, uint8_t start_with_video,
                                                    int32_t join_type, const char* access_token,
                                                    sonavi_brask_response_cb callback) {
  return sonavi_brask_request_join_groupcall(queue, ctx, server_url, my_id, my_service_id, my_country_code, room_id,
                                             room_service_id, start_with_video, nullptr, access_token, join_type,
                                             callback);
}

void sonavi_brask_post_stat(osm_workqueue_t* queue, const char* server_url, osm_ostr_t* body) {
  if (!server_url || !body) {
    OSM_LOG_ASSERT("invalid argument (url=%p, body=%p)", static_cast<const void*>(server_url),
                   static_cast<void*>(body));
    return;
  }
  osm_ostr_t* url = osm_ostr_create(nullptr);
  if (!url || !osm_ostr_format(url, "%s/log", server_url)) {
    osm_ostr_release(url);
    return;
  }
  osm_ova_t* pack = osm_ova_create(sonavi_env_get_ova_pool(), 1, "post_stat");
  const bool ok = pack && put_held(pack, url) && put_held(pack, body);
  osm_ostr_release(url);
  if (!ok) {
    osm_ova_release(pack);
    return;
  }
  // The task releases the pack; with no queue the runtime logs the refusal,
  // runs nothing, and the statistics are dropped here.
  if (!queue) {
    osm_workqueue_async(queue, _task_post_stat, pack);  // logs the refusal
    osm_ova_release(pack);
    return;
  }
  posts_add(1);
  osm_workqueue_async(queue, _task_post_stat, pack);
}

void sonavi_brask_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) OSM_LOG(OSM_LOG_MAJ, kTag, "curl_global_init failed: %s", curl_easy_strerror(code));
  });
}

bool sonavi_brask_wait_posts(int32_t timeout_ms) {
  PostCount& p = posts();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  osm::MutexLock hold(p.mu);
  while (p.n != 0)
    if (p.cv.wait_until(p.mu, deadline) == std::cv_status::timeout) return p.n == 0;
  return true;
}

bool sonavi_fs_list_retain(sonavi_fs_list_t* list) {
  if (!list) {
    OSM_LOG_ASSERT("feature-share list is null");
    return false;
  }
  return osm_obj_retain_ptr(list, list, kOwner, "--", __LINE__);
}

void sonavi_fs_list_release(sonavi_fs_list_t* list) {
  if (list) osm_obj_release_ptr(list, list, kOwner, "--", __LINE__);
}
