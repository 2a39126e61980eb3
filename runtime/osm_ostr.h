// The runtime's growable string object. Not locked: one owner changes it at a
// time; only its reference count is atomic. Text getters return the string's
// own buffer, valid until the next change.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

typedef struct osm_ostr osm_ostr_t;

osm_ostr_t* osm_ostr_create(osm_zone_t* zone);
osm_ostr_t* osm_ostr_create_with_str(osm_zone_t* zone, const char* text);

// Gives an empty string a zero-filled buffer of `size` bytes; false when it has one.
bool osm_ostr_alloc(osm_ostr_t* s, size_t size);
// Replaces the content; new length, 0 on failure.
size_t osm_ostr_set(osm_ostr_t* s, const char* text);
// Inserts at pos (below 0 or at/after the end: appends); the text or null.
const char* osm_ostr_add(osm_ostr_t* s, int pos, const char* text);
const char* osm_ostr_add_format(osm_ostr_t* s, int pos, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Replaces the content with formatted text; the text or null.
const char* osm_ostr_format(osm_ostr_t* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Removes space, tab, line feed, form feed and carriage return at both ends; new length.
size_t osm_ostr_trim(osm_ostr_t* s);

const char* osm_ostr_get_str(osm_ostr_t* s);
size_t osm_ostr_get_len(osm_ostr_t* s);
size_t osm_ostr_get_buffsz(osm_ostr_t* s);
bool osm_ostr_is_same(osm_ostr_t* s, const char* text);
bool osm_ostr_is_same_case_insens(osm_ostr_t* s, const char* text);

bool osm_ostr_retain(osm_ostr_t* s);
void osm_ostr_release(osm_ostr_t* s);  // null is ignored
