// Media probes: taps on a point of the media path (an interface's input, a
// source's output, or a place inside a node). Every frame passing the point
// is also lent to each target added to the probe.
//
// A probe is named by its address: the first word (up to the
// first space) is the path, module names separated by ':' (a stream, then a
// flow, then a node); the optional second word holds the place letters 'I'
// (input, 1), 'O' (output, 2) and 'N' (inside the node, 4), where text in
// '<' ... '>' groups (which may nest) is not read for letters. Without a
// second word the place is I and O; an empty second word means none. A node
// place may carry an internal tag: "N<tag>".
//
// A probe is used on the task queue of the interface or source that owns
// it; targets are added and removed there too. Log tag "MEDIAPROBE".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"

enum : int32_t {
  CIR_MPROBE_PLACE_INPUT = 1,
  CIR_MPROBE_PLACE_OUTPUT = 2,
  CIR_MPROBE_PLACE_NODE = 4,
};

enum cir_mprobe_match_rule_e : int32_t {
  CIR_MPROBE_MATCH_FIRST = 0,  // the name's last position in the path is the first component
  CIR_MPROBE_MATCH_LAST = 1,   // ... is the last component
  CIR_MPROBE_MATCH_ANY = 3,    // some component equals the name
  CIR_MPROBE_MATCH_EXACT = 4,  // the whole path equals the name
};

enum : size_t { CIR_MPROBE_TEXT_SIZE = 1024 };

// A new probe (count 1) for a place, owned by the module or stream named
// owner: tag "%s.%c@%s" (owner, place letter, address) or, with a
// sub-name, "%s.%c_%s_@%s". Null when memory runs out.
cir_mediaprobe_t* cir_mediaprobe_create(const char* spec, int32_t place, const char* owner, const char* sub_name);
bool cir_mediaprobe_retain(cir_mediaprobe_t* probe);
// The last release releases every target and frees the probe; null is ignored.
void cir_mediaprobe_release(cir_mediaprobe_t* probe);

// Appends a target (retained) with the key text, or the probe's tag when the
// key is null; true when added.
bool cir_mediaprobe_add_target(cir_mediaprobe_t* probe, cir_iface_t* target, const char* key);
// True when the target was found and removed (and released).
bool cir_mediaprobe_remove_target(cir_mediaprobe_t* probe, cir_iface_t* target);
// Lends the frame to every target in order, each with an origin of kind
// PROBE whose object is the entry's key text; false for a null probe.
bool cir_mediaprobe_notify_targets(cir_mediaprobe_t* probe, cir_frame_t* frame);
bool cir_mediaprobe_has_targets(const cir_mediaprobe_t* probe);
int32_t cir_mediaprobe_get_target_count(const cir_mediaprobe_t* probe);
const char* cir_mediaprobe_get_tag(const cir_mediaprobe_t* probe);  // "nil" for null
int32_t cir_mediaprobe_get_place(const cir_mediaprobe_t* probe);    // 0 for null
// The address's path (cut at its first space).
const char* cir_mediaprobe_get_spec_path(const cir_mediaprobe_t* probe);

// Place flags of an address (see above).
int32_t cir_mediaprobe_parse_flags(const char* spec);
// The text after the first occurrence of name in spec, one ':' following
// it skipped; null when the name does not occur.
const char* cir_mediaprobe_find_arg(const char* spec, const char* name);
// Copies the internal tag of "path N<tag>" into out; its length, or 0 (and
// an empty out) when the address does not have that form or the tag
// does not fit.
size_t cir_mediaprobe_get_internal_tag(const char* spec, char* out, size_t size);
// Copies the part of a probe tag before its first '@' into out (empty when
// there is none); returns out.
char* cir_mediaprobe_get_target_name(const char* tag, char* out, size_t size);
// Whether name matches the address's path by the rule.
bool cir_mediaprobe_match_name(const char* spec, const char* name, int32_t rule);
// 'I', 'O', 'N' for the three places, 'X' for anything else.
char cir_mediaprobe_place_char(int32_t place);
