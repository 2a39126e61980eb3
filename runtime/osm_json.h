// JSON values: objects of keyed values, arrays and scalars. Containers are
// reference-counted runtime objects; parsing and printing go through jansson
// at the edges only.
//
// A container may be bound to a work queue: every operation on it then runs to
// completion on that queue (osm_workqueue_sync), so it may be used from any
// thread; called from the queue itself the body runs at once. A container
// without a queue belongs to one thread at a time. Containers retain the
// object payloads of the values they take in and copy the scalars; values and
// keys handed out stay owned by their container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"

// The codes 0..4 are jansson's; its true and false both become BOOLEAN.
typedef enum osm_json_type : int32_t {
  OSM_JSON_OBJECT = 0,
  OSM_JSON_ARRAY = 1,
  OSM_JSON_STRING = 2,
  OSM_JSON_INTEGER = 3,
  OSM_JSON_REAL = 4,
  OSM_JSON_BOOLEAN = 5,
  OSM_JSON_NULL = 6,
} osm_json_type;

typedef struct osm_json osm_json_t;
typedef struct osm_json_array osm_json_array_t;

typedef struct osm_json_value {
  union {
    osm_json_t* obj;         // OSM_JSON_OBJECT
    osm_json_array_t* arr;   // OSM_JSON_ARRAY
    osm_ostr_t* str;         // OSM_JSON_STRING
    int64_t i;               // OSM_JSON_INTEGER
    double d;                // OSM_JSON_REAL
    uint8_t b;               // OSM_JSON_BOOLEAN, 0 or 1
  } u;
  int32_t type;              // osm_json_type
} osm_json_value_t;

// One member of an object; also what the iterator functions hand out.
typedef struct osm_json_entry {
  char* key;                 // heap copy of the key text
  osm_json_value_t value;
  osm_list_t link;           // owner = this entry
} osm_json_entry_t;

osm_json_t* osm_json_create(osm_workqueue_t* wq);
// A root object holding the members of the parsed text (an empty one for a
// top-level array); null after a CRIT line for text that does not parse.
osm_json_t* osm_json_create_from_str(osm_workqueue_t* wq, const char* text, size_t length);
bool osm_json_retain(osm_json_t* json);
void osm_json_release(osm_json_t* json);
osm_workqueue_t* osm_json_get_workqueue(osm_json_t* json);

// Adding never replaces: false when the key exists (update = remove + add) or
// a retain or allocation fails.
bool osm_json_add_key_value(osm_json_t* json, const char* key, const osm_json_value_t* value);
bool osm_json_add_key_value_int(osm_json_t* json, const char* key, int64_t value);
bool osm_json_add_key_value_double(osm_json_t* json, const char* key, double value);
bool osm_json_add_key_value_bool(osm_json_t* json, const char* key, int value);
bool osm_json_add_key_value_str(osm_json_t* json, const char* key, const char* value);
// The member's value (owned by the object), or null when the key is absent.
osm_json_value_t* osm_json_get_value(osm_json_t* json, const char* key);
// The object payload of a value, unchanged; null is refused.
osm_json_t* osm_json_get_obj(osm_json_t* payload);
// Removes the first member with this key.
void osm_json_remove_key_value(osm_json_t* json, const char* key);

osm_json_entry_t* osm_json_get_iterator(osm_json_t* json);
osm_json_entry_t* osm_json_iterator_next(osm_json_t* json, osm_json_entry_t* entry);
// The entry's value; its key is stored through key.
osm_json_value_t* osm_json_iterator_get_key_value(osm_json_entry_t* entry, const char** key);

// Printing: reals with 3 significant digits; pretty = indentation by 2,
// otherwise compact. The result is the full length of the text; the buffer
// gets at most size bytes of it and no terminator. 0 on error.
size_t osm_json_get_stringfy_sz(osm_json_t* json, int pretty);
size_t osm_json_stringfy2(osm_json_t* json, int pretty, char* buffer, size_t size);
size_t osm_json_stringfy(osm_json_t* json, char* buffer, size_t size);

osm_json_array_t* osm_json_array_create(osm_workqueue_t* wq);
void osm_json_array_add(osm_json_array_t* array, const osm_json_value_t* value);
// The element's value (owned by the array), or null past the end.
osm_json_value_t* osm_json_array_get(osm_json_array_t* array, uint32_t index);
uint32_t osm_json_array_get_size(osm_json_array_t* array);
void osm_json_array_release(osm_json_array_t* array);
