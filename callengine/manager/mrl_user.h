// The local user and its signalling proxies.
//
// A user carries the signalling identity (user id, client token, zone,
// service id) and two lists of proxies (IPv4 and IPv6). Each field may be
// overridden by the UNF_* keys of a configuration object. A proxy is one
// address with its UDP and TCP ports. Both are reference-counted runtime
// objects, immutable once shared. Messages go under the tag "mUSER"; the
// client token is never written to a log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"

// Filled by the caller. userid, ctoken and zone are required, and at least
// one of the two proxy arrays. The arrays hold mrl_user_proxy_t objects.
typedef struct mrl_user_param {
  char userid[512];
  char ctoken[512];
  char zone[128];
  char svc_id[1024];
  osm_array_t* proxies;   // IPv4 proxies, or null
  osm_array_t* proxies6;  // IPv6 proxies, or null
} mrl_user_param_t;

typedef struct mrl_user {
  osm_obj_t obj;          // label "user"
  char userid[512];
  char ctoken[512];
  char zone[128];
  char svc_id[1024];
  osm_array_t* proxies;   // retained, or null
  osm_array_t* proxies6;  // retained, or null
} mrl_user_t;

typedef struct mrl_user_proxy {
  osm_obj_t obj;          // label "proxy"
  char address[512];      // IPv6 addresses keep their brackets
  int32_t udp_port;
  int32_t tcp_port;
} mrl_user_proxy_t;

// A new user with one reference, or null (refused record, exhaustion).
// With a configuration object, each UNF_* key that holds a value replaces the
// record's field; a configured proxy list replaces the record's array whole.
mrl_user_t* mrl_user_create(const mrl_user_param_t* param, mrl_config_t* config);
bool mrl_user_retain(mrl_user_t* user);
void mrl_user_release(mrl_user_t* user);

// Texts owned by the user; null for a null user (and for an empty service id).
const char* mrl_user_get_userid(mrl_user_t* user);
const char* mrl_user_get_ctoken(mrl_user_t* user);
const char* mrl_user_get_zone(mrl_user_t* user);
const char* mrl_user_get_svc_id(mrl_user_t* user);
// Arrays owned by the user, or null.
osm_array_t* mrl_user_get_proxies(mrl_user_t* user);
osm_array_t* mrl_user_get_proxies6(mrl_user_t* user);

// A new proxy with one reference; null for an address over 511 characters.
mrl_user_proxy_t* mrl_user_proxy_create(const char* address, int32_t udp_port, int32_t tcp_port);
bool mrl_user_proxy_retain(mrl_user_proxy_t* proxy);
void mrl_user_proxy_release(mrl_user_proxy_t* proxy);
// Sets address and both ports from "a.b.c.d:port" (any text with a '.') or
// "[v6-address]:port". False, proxy unchanged, when the separator is missing.
// Only for a proxy not yet shared.
bool mrl_user_proxy_set_address_str(mrl_user_proxy_t* proxy, const char* text);
// AF_INET when the address contains a '.', otherwise AF_INET6; 0 for null.
int32_t mrl_user_proxy_get_af(mrl_user_proxy_t* proxy);
int32_t mrl_user_proxy_get_udp_port(mrl_user_proxy_t* proxy);  // -1 for null
int32_t mrl_user_proxy_get_tcp_port(mrl_user_proxy_t* proxy);  // -1 for null
// Writes "ip:%s  up:%d  tp:%d" cut to size - 1 characters; the number of
// characters written. 0 (nothing written) for null or a size of 0.
int32_t mrl_user_proxy_to_str(mrl_user_proxy_t* proxy, char* buffer, size_t size);
