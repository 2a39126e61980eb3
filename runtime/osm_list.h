// Intrusive circular doubly linked lists used throughout the runtime.
// A head and a node share one layout; a head's owner word is 0, a node's owner
// word points at the record that contains it.
#pragma once

#include <cstdint>

typedef struct osm_list {
  struct osm_list* next;
  struct osm_list* prev;
  void* owner;
} osm_list_t;

// True when both links of the head point back at the head.
bool osm_list_is_empty(const osm_list_t* head);

inline void osm_list_init(osm_list_t* head, void* owner) {
  head->next = head;
  head->prev = head;
  head->owner = owner;
}

inline void osm_list_insert_after(osm_list_t* pos, osm_list_t* node) {
  node->prev = pos;
  node->next = pos->next;
  pos->next->prev = node;
  pos->next = node;
}

inline void osm_list_insert_before(osm_list_t* pos, osm_list_t* node) {
  osm_list_insert_after(pos->prev, node);
}

// Unlinks the node and leaves it self-linked.
inline void osm_list_unlink(osm_list_t* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node;
  node->prev = node;
}

// Moves every node of `from` to the empty head `to`; `from` is left empty.
inline void osm_list_move_all(osm_list_t* from, osm_list_t* to) {
  if (from->next == from) {
    to->next = to;
    to->prev = to;
    return;
  }
  to->next = from->next;
  to->prev = from->prev;
  to->next->prev = to;
  to->prev->next = to;
  from->next = from;
  from->prev = from;
}
