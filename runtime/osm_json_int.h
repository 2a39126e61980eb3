// Inside the JSON values: the object and array records. Callers hold
// pointers and use the functions of osm_json.h; the module (and its tests)
// include this header.
#pragma once

#include "runtime/osm_json.h"

struct osm_json {
  osm_obj_t obj;             // "json-obj", or "json-root" for a parsed root
  osm_list_t entries;        // insertion order
  osm_workqueue_t* wq;       // bound queue (retained), or null
};

struct osm_json_array {
  osm_obj_t obj;             // "json-array"
  osm_list_t nodes;          // element nodes in append order
  osm_workqueue_t* wq;       // bound queue (retained), or null
  int32_t count;             // -1: the count is found by walking the list
};

// Destroy functions of the records; not called directly.
void osm_json_obj_release(void* json);
void osm_json_array_obj_release(void* array);
