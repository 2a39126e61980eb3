#include "runtime/osm_json.h"

#include <jansson.h>

#include <cstring>

#include "runtime/osm_json_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_queue_assert.h"

constexpr char kTag[] = "JSON";

namespace {

// One element of an array.
struct json_array_node {
  osm_json_value_t value;
  osm_list_t link;  // owner = this node
};

// Containers nested deeper than this are refused when printing: a container
// that holds itself would otherwise recurse without end. jansson's parser
// stops at the same depth.
constexpr int kMaxDepth = 2048;

// Runs body() on the bound queue (or here without one) and waits for it.
template <typename F>
void json_on_queue(osm_workqueue_t* wq, F& body) {
  if (!wq) {
    body();
    return;
  }
  osm_workqueue_sync(wq, [](void* p) { (*static_cast<F*>(p))(); }, &body);
}

}  // namespace

static bool json_value_retain(const osm_json_value_t* v) {
  switch (v->type) {
    case OSM_JSON_OBJECT:
      return v->u.obj && osm_obj_retain(v->u.obj, "dflt-user", "--", __LINE__);
    case OSM_JSON_ARRAY:
      return v->u.arr && osm_obj_retain(v->u.arr, "dflt-user", "--", __LINE__);
    case OSM_JSON_STRING:
      return v->u.str && osm_ostr_retain(v->u.str);
    case OSM_JSON_INTEGER:
    case OSM_JSON_REAL:
    case OSM_JSON_BOOLEAN:
    case OSM_JSON_NULL:
      return true;
    default:
      return false;
  }
}

static void json_value_release(osm_json_value_t* v) {
  switch (v->type) {
    case OSM_JSON_OBJECT:
      osm_obj_release(v->u.obj, "dflt-user", "--", __LINE__);
      break;
    case OSM_JSON_ARRAY:
      osm_obj_release(v->u.arr, "dflt-user", "--", __LINE__);
      break;
    case OSM_JSON_STRING:
      osm_ostr_release(v->u.str);
      break;
    default:
      break;
  }
  v->type = OSM_JSON_NULL;
}

static osm_json_t* json_alloc(osm_workqueue_t* wq, const char* label) {
  if (wq && !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create osm-json, workqueue retain failed(%p)", static_cast<void*>(wq));
    return nullptr;
  }
  osm_json_t* json = static_cast<osm_json_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_json_t)));
  if (!json) {
    OSM_LOG_ASSERT("cannot create json, alloc failed");
    if (wq) osm_workqueue_release(wq);
    return nullptr;
  }
  osm_obj_init(json, label, osm_json_obj_release, json);
  osm_list_init(&json->entries, nullptr);
  json->wq = wq;
  return json;
}

static osm_json_entry_t* json_find(osm_json_t* json, const char* key) {
  for (osm_list_t* n = json->entries.next; n != &json->entries; n = n->next) {
    osm_json_entry_t* e = static_cast<osm_json_entry_t*>(n->owner);
    if (strcmp(e->key, key) == 0) return e;
  }
  return nullptr;
}

// The body of osm_json_add_key_value, run on the object's queue; parsing
// also fills its new objects through it, before they are shared, off the queue.
static bool _add_key_value(osm_json_t* json, const char* key, const osm_json_value_t* value) {
  if (json_find(json, key)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to add json key value, duplicated json key(%s)", key);
    return false;
  }
  if (!json_value_retain(value)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to retain value");
    return false;
  }
  osm_json_entry_t* e = static_cast<osm_json_entry_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_json_entry_t)));
  if (!e) {
    OSM_LOG_ASSERT("cannot add key-value, iterator allocation failed");
    osm_json_value_t v = *value;
    json_value_release(&v);
    return false;
  }
  size_t len = strlen(key);
  e->key = static_cast<char*>(osm_mem_malloc(nullptr, 1, len + 1));
  if (!e->key) {
    OSM_LOG_ASSERT("cannot add key-value, key allocation failed");
    osm_json_value_t v = *value;
    json_value_release(&v);
    osm_mem_release(e);
    return false;
  }
  memcpy(e->key, key, len + 1);
  e->value = *value;
  osm_list_init(&e->link, e);
  osm_list_insert_before(&json->entries, &e->link);
  return true;
}

static void json_array_append(osm_json_array_t* array, const osm_json_value_t* value) {
  if (!json_value_retain(value)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add to array, value retain failed");
    return;
  }
  json_array_node* node = static_cast<json_array_node*>(osm_mem_calloc(nullptr, 8, 1, sizeof(json_array_node)));
  if (!node) {
    OSM_LOG_ASSERT("cannot add to array, node alloc failed");
    osm_json_value_t v = *value;
    json_value_release(&v);
    return;
  }
  node->value = *value;
  osm_list_init(&node->link, node);
  osm_list_insert_before(&array->nodes, &node->link);
}

// ---- jansson to runtime -------------------------------------------------

static bool _get_value_from_jansson(json_t* in, osm_workqueue_t* wq, osm_json_value_t* out);
static osm_json_array_t* json_array_alloc(osm_workqueue_t* wq);

static void json_fill_from_jansson(osm_json_t* json, json_t* in) {
  const char* key;
  json_t* member;
  json_object_foreach(in, key, member) {
    osm_json_value_t v;
    if (!_get_value_from_jansson(member, json->wq, &v)) continue;
    _add_key_value(json, key, &v);
    json_value_release(&v);
  }
}

static bool _get_value_from_jansson(json_t* in, osm_workqueue_t* wq, osm_json_value_t* out) {
  memset(out, 0, sizeof(*out));
  switch (json_typeof(in)) {
    case JSON_OBJECT: {
      osm_json_t* child = json_alloc(wq, "json-obj");
      if (!child) return false;
      json_fill_from_jansson(child, in);
      out->type = OSM_JSON_OBJECT;
      out->u.obj = child;
      return true;
    }
    case JSON_ARRAY: {
      osm_json_array_t* child = json_array_alloc(wq);
      if (!child) return false;
      size_t i;
      json_t* elem;
      json_array_foreach(in, i, elem) {
        osm_json_value_t v;
        if (!_get_value_from_jansson(elem, wq, &v)) continue;
        json_array_append(child, &v);
        json_value_release(&v);
      }
      out->type = OSM_JSON_ARRAY;
      out->u.arr = child;
      return true;
    }
    case JSON_STRING: {
      const char* text = json_string_value(in);
      osm_ostr_t* s = text ? osm_ostr_create_with_str(nullptr, text) : nullptr;
      if (!s) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get string value from jansson");
        return false;
      }
      out->type = OSM_JSON_STRING;
      out->u.str = s;
      return true;
    }
    case JSON_INTEGER:
      out->type = OSM_JSON_INTEGER;
      out->u.i = json_integer_value(in);
      return true;
    case JSON_REAL:
      out->type = OSM_JSON_REAL;
      out->u.d = json_real_value(in);
      return true;
    case JSON_TRUE:
    case JSON_FALSE:
      out->type = OSM_JSON_BOOLEAN;
      out->u.b = json_is_true(in) ? 1 : 0;
      return true;
    case JSON_NULL:
      out->type = OSM_JSON_NULL;
      return true;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get key-value from jansson, invalid type(%d)", static_cast<int>(json_typeof(in)));
      return false;
  }
}

// ---- runtime to jansson -------------------------------------------------

static json_t* json_to_jansson(osm_json_t* json, int depth);

static json_t* json_value_to_jansson(const osm_json_value_t* v, int depth) {
  switch (v->type) {
    case OSM_JSON_OBJECT:
      return v->u.obj ? json_to_jansson(v->u.obj, depth + 1) : nullptr;
    case OSM_JSON_ARRAY: {
      if (!v->u.arr || depth + 1 > kMaxDepth) return nullptr;
      json_t* out = json_array();
      if (!out) return nullptr;
      for (osm_list_t* n = v->u.arr->nodes.next; n != &v->u.arr->nodes; n = n->next) {
        json_t* elem = json_value_to_jansson(&static_cast<json_array_node*>(n->owner)->value, depth + 1);
        if (!elem || json_array_append_new(out, elem) != 0) {
          json_decref(out);
          return nullptr;
        }
      }
      return out;
    }
    case OSM_JSON_STRING: {
      if (!v->u.str) return nullptr;
      const char* text = osm_ostr_get_str(v->u.str);
      return json_string(text ? text : "");
    }
    case OSM_JSON_INTEGER:
      return json_integer(static_cast<json_int_t>(v->u.i));
    case OSM_JSON_REAL:
      return json_real(v->u.d);  // null for NaN and infinities, which JSON cannot carry
    case OSM_JSON_BOOLEAN:
      return json_boolean(v->u.b);
    case OSM_JSON_NULL:
      return json_null();
    default:
      return nullptr;
  }
}

// Null when some value cannot be expressed (bad UTF-8, a non-finite real,
// nesting beyond kMaxDepth): the text is refused rather than printed partly.
static json_t* json_to_jansson(osm_json_t* json, int depth) {
  if (depth > kMaxDepth) return nullptr;
  json_t* out = json_object();
  if (!out) return nullptr;
  for (osm_list_t* n = json->entries.next; n != &json->entries; n = n->next) {
    osm_json_entry_t* e = static_cast<osm_json_entry_t*>(n->owner);
    json_t* v = json_value_to_jansson(&e->value, depth);
    if (!v || json_object_set_new(out, e->key, v) != 0) {
      json_decref(out);
      return nullptr;
    }
  }
  return out;
}

// The body of printing, run on the object's queue.
static size_t _stringfy(osm_json_t* json, int pretty, char* buffer, size_t size) {
  if (json->wq) OSM_ASSERT_ON_QUEUE(json->wq);
  json_t* root = json_to_jansson(json, 0);
  if (!root) {
    OSM_LOG_ASSERT("cannot stringfy json, failed to create jansson object");
    return 0;
  }
  size_t flags = (pretty ? JSON_INDENT(2) : JSON_COMPACT) | JSON_REAL_PRECISION(3);
  size_t len = json_dumpb(root, buffer, size, flags);
  json_decref(root);
  return len;
}

// ---- arrays ---------------------------------------------------------------

static osm_json_array_t* json_array_alloc(osm_workqueue_t* wq) {
  if (wq && !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain workqueue(%p)", static_cast<void*>(wq));
    return nullptr;
  }
  osm_json_array_t* array =
      static_cast<osm_json_array_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(osm_json_array_t)));
  if (!array) {
    OSM_LOG_ASSERT("cannot allocate memory for json array");
    if (wq) osm_workqueue_release(wq);
    return nullptr;
  }
  osm_obj_init(array, "json-array", osm_json_array_obj_release, array);
  osm_list_init(&array->nodes, nullptr);
  array->wq = wq;
  array->count = -1;
  return array;
}

void osm_json_array_add(osm_json_array_t* array, const osm_json_value_t* value) {
  if (!array || !value) {
    OSM_LOG_ASSERT("cannot add to array, array or value is null");
    return;
  }
  auto body = [&] { json_array_append(array, value); };
  json_on_queue(array->wq, body);
}

osm_json_array_t* osm_json_array_create(osm_workqueue_t* wq) { return json_array_alloc(wq); }

osm_json_value_t* osm_json_array_get(osm_json_array_t* array, uint32_t index) {
  if (!array) {
    OSM_LOG_ASSERT("cannot get from array, array is null");
    return nullptr;
  }
  osm_json_value_t* found = nullptr;
  auto body = [&] {
    uint32_t i = 0;
    for (osm_list_t* n = array->nodes.next; n != &array->nodes; n = n->next, ++i) {
      if (i == index) {
        found = &static_cast<json_array_node*>(n->owner)->value;
        return;
      }
    }
  };
  json_on_queue(array->wq, body);
  return found;
}

uint32_t osm_json_array_get_size(osm_json_array_t* array) {
  if (!array) {
    OSM_LOG_ASSERT("cannot get array count, array is null");
    return 0;
  }
  uint32_t count = 0;
  auto body = [&] {
    for (osm_list_t* n = array->nodes.next; n != &array->nodes; n = n->next) ++count;
  };
  json_on_queue(array->wq, body);
  return count;
}

void osm_json_array_obj_release(void* p) {
  osm_json_array_t* array = static_cast<osm_json_array_t*>(p);
  while (array->nodes.next != &array->nodes) {
    json_array_node* node = static_cast<json_array_node*>(array->nodes.next->owner);
    osm_list_unlink(&node->link);
    json_value_release(&node->value);
    osm_mem_release(node);
  }
  osm_workqueue_t* wq = array->wq;
  osm_mem_release(array);
  if (wq) osm_workqueue_release(wq);
}

void osm_json_array_release(osm_json_array_t* array) { osm_obj_release(array, "dflt-user", "--", __LINE__); }

// ---- objects --------------------------------------------------------------

bool osm_json_add_key_value(osm_json_t* json, const char* key, const osm_json_value_t* value) {
  if (!json || !key || !value) {
    OSM_LOG_ASSERT("cannot add key-value in json, some param(s) is null");
    return false;
  }
  bool ok = false;
  auto body = [&] { ok = _add_key_value(json, key, value); };
  json_on_queue(json->wq, body);
  return ok;
}

bool osm_json_add_key_value_bool(osm_json_t* json, const char* key, int value) {
  osm_json_value_t v;
  v.type = OSM_JSON_BOOLEAN;
  v.u.b = value ? 1 : 0;
  return osm_json_add_key_value(json, key, &v);
}

bool osm_json_add_key_value_double(osm_json_t* json, const char* key, double value) {
  osm_json_value_t v;
  v.type = OSM_JSON_REAL;
  v.u.d = value;
  return osm_json_add_key_value(json, key, &v);
}

bool osm_json_add_key_value_int(osm_json_t* json, const char* key, int64_t value) {
  osm_json_value_t v;
  v.type = OSM_JSON_INTEGER;
  v.u.i = value;
  return osm_json_add_key_value(json, key, &v);
}

bool osm_json_add_key_value_str(osm_json_t* json, const char* key, const char* value) {
  if (!value) {
    OSM_LOG_ASSERT("add str value fail, invalid param. (value=%p)", static_cast<const void*>(value));
    return false;
  }
  osm_json_value_t v;
  v.type = OSM_JSON_STRING;
  v.u.str = osm_ostr_create_with_str(nullptr, value);
  if (!v.u.str) return false;
  bool ok = osm_json_add_key_value(json, key, &v);
  osm_ostr_release(v.u.str);
  return ok;
}

osm_json_t* osm_json_create(osm_workqueue_t* wq) { return json_alloc(wq, "json-obj"); }

osm_json_t* osm_json_create_from_str(osm_workqueue_t* wq, const char* text, size_t length) {
  osm_json_t* root = json_alloc(wq, "json-root");
  if (!root) return nullptr;
  json_error_t err;
  json_t* parsed = json_loadb(text, length, 0, &err);
  if (!parsed) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot parse json text:\nlocation(column=%d,line=%d):%s\nreason:%s", err.column, err.line,
            err.source, err.text);
    osm_json_release(root);
    return nullptr;
  }
  // The root is not shared yet: it is filled here, not on its queue.
  if (json_is_object(parsed)) json_fill_from_jansson(root, parsed);
  json_decref(parsed);
  return root;
}

osm_json_entry_t* osm_json_get_iterator(osm_json_t* json) {
  if (!json) {
    OSM_LOG_ASSERT("cannot get iterator, json is null");
    return nullptr;
  }
  osm_json_entry_t* first = nullptr;
  auto body = [&] {
    if (json->entries.next != &json->entries) first = static_cast<osm_json_entry_t*>(json->entries.next->owner);
  };
  json_on_queue(json->wq, body);
  return first;
}

osm_json_t* osm_json_get_obj(osm_json_t* payload) {
  if (!payload) {
    OSM_LOG_ASSERT("cannot get json object, json is null");
    return nullptr;
  }
  return payload;
}

size_t osm_json_get_stringfy_sz(osm_json_t* json, int pretty) {
  if (!json) {
    OSM_LOG_ASSERT("cannot stringfy json, json is null");
    return 0;
  }
  size_t len = 0;
  auto body = [&] { len = _stringfy(json, pretty, nullptr, 0); };
  json_on_queue(json->wq, body);
  return len;
}

osm_json_value_t* osm_json_get_value(osm_json_t* json, const char* key) {
  if (!json || !key) {
    OSM_LOG_ASSERT("cannot get value, json or key is null");
    return nullptr;
  }
  osm_json_value_t* value = nullptr;
  auto body = [&] {
    if (osm_json_entry_t* e = json_find(json, key)) value = &e->value;
  };
  json_on_queue(json->wq, body);
  return value;
}

osm_workqueue_t* osm_json_get_workqueue(osm_json_t* json) {
  if (!json) {
    OSM_LOG_ASSERT("cannot get json workqueue, json is null");
    return nullptr;
  }
  return json->wq;
}

osm_json_value_t* osm_json_iterator_get_key_value(osm_json_entry_t* entry, const char** key) {
  if (!entry || !key) {
    OSM_LOG_ASSERT("cannot get key-value from iterator, iterator or key-buffer is null");
    return nullptr;
  }
  *key = entry->key;
  return &entry->value;
}

osm_json_entry_t* osm_json_iterator_next(osm_json_t* json, osm_json_entry_t* entry) {
  if (!entry) {
    OSM_LOG_ASSERT("cannot move next from the iterator, iterator is null");
    return nullptr;
  }
  if (!json) {
    OSM_LOG_ASSERT("cannot move next from the iterator, json is null");
    return nullptr;
  }
  osm_json_entry_t* next = nullptr;
  auto body = [&] {
    if (entry->link.next != &json->entries) next = static_cast<osm_json_entry_t*>(entry->link.next->owner);
  };
  json_on_queue(json->wq, body);
  return next;
}

void osm_json_obj_release(void* p) {
  osm_json_t* json = static_cast<osm_json_t*>(p);
  while (json->entries.next != &json->entries) {
    osm_json_entry_t* e = static_cast<osm_json_entry_t*>(json->entries.next->owner);
    osm_list_unlink(&e->link);
    json_value_release(&e->value);
    osm_mem_release(e->key);
    osm_mem_release(e);
  }
  osm_workqueue_t* wq = json->wq;
  osm_mem_release(json);
  if (wq) osm_workqueue_release(wq);
}

void osm_json_release(osm_json_t* json) {
  if (!json) {
    OSM_LOG_ASSERT("cannot release json, json is null");
    return;
  }
  osm_obj_release(json, "dflt-user", "--", __LINE__);
}

void osm_json_remove_key_value(osm_json_t* json, const char* key) {
  if (!json || !key) {
    OSM_LOG_ASSERT("cannot remove value, json or key is null");
    return;
  }
  osm_json_entry_t* gone = nullptr;
  auto body = [&] {
    gone = json_find(json, key);
    if (gone) osm_list_unlink(&gone->link);
  };
  json_on_queue(json->wq, body);
  if (!gone) return;
  json_value_release(&gone->value);
  osm_mem_release(gone->key);
  osm_mem_release(gone);
}

bool osm_json_retain(osm_json_t* json) {
  if (!json) {
    OSM_LOG_ASSERT("cannot retain json, json is null");
    return false;
  }
  return osm_obj_retain(json, "dflt-user", "--", __LINE__);
}

size_t osm_json_stringfy(osm_json_t* json, char* buffer, size_t size) { return osm_json_stringfy2(json, 0, buffer, size); }

size_t osm_json_stringfy2(osm_json_t* json, int pretty, char* buffer, size_t size) {
  if (!json || !buffer || size == 0) {
    OSM_LOG_ASSERT("cannot stringfy json, param is invalid");
    return 0;
  }
  size_t len = 0;
  auto body = [&] { len = _stringfy(json, pretty, buffer, size); };
  json_on_queue(json->wq, body);
  return len;
}
