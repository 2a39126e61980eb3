/*
 * Tests whether a circular list is empty.
 */
#include "runtime/osm_list.h"

// A zero-filled head counts as non-empty; run osm_list_init first.
bool osm_list_is_empty(const osm_list_t* head) { return head->next == head && head->prev == head; }
