// Small things every signalling layer shares: the default transaction timers,
// the process-wide signalling queue "qrn-gq" with its zone "qrn-gq-z", port
// lists in text form, and the transport kind names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

// Transaction timers, nine millisecond values; see the transaction layer for
// what each one drives. Defaults: 500, 2000, 500, 10000, 10000, 10000,
// 10000, 5000, 10000.
typedef struct qrn_tsx_timeout {
  uint32_t timer[9];
} qrn_tsx_timeout_t;

// Fills the defaults; a null record is an assertion.
void qrn_get_default_tsx_timeout(qrn_tsx_timeout_t* timeout);

// The signalling core's global serial queue "qrn-gq" (default priority) and
// the zone "qrn-gq-z" it lives in. Both are made once, on the first call of
// either function from any thread, and live for the process. Null when they
// could not be made. Callers do not release them.
osm_workqueue_t* qrn_get_global_queue(void);
osm_zone_t* qrn_get_shared_zone(void);

enum : uint16_t { QRN_PORT_LIST_MAX = 128 };

// One port, or the range first..last when is_range is 1.
typedef struct qrn_port_entry {
  uint16_t first;
  uint16_t last;
  uint8_t is_range;
} qrn_port_entry_t;

typedef struct qrn_port_list {
  qrn_port_entry_t entry[QRN_PORT_LIST_MAX];
  uint16_t count;
} qrn_port_list_t;

// Fills `list` from text such as "5000-5010,6000": pieces between commas,
// "a-b" a range, else a single port; numbers are the leading decimal digits
// of each side (none gives 0, above 65535 gives 0). At most 128 entries, the
// text read up to 1023 characters.
void qrn_parse_port(qrn_port_list_t* list, const char* text);
// Writes the list back as text ("%u-%u" or "%u", comma separated), cut to
// `size` and always terminated.
void qrn_print_port(char* text, size_t size, const qrn_port_list_t* list);

// Transport kinds: 1 UDP, 2 TCP.
enum : uint32_t { QRN_TRANSPORT_KIND_UDP = 1, QRN_TRANSPORT_KIND_TCP = 2 };
// "UDP", "TCP", else "invalid-transport".
const char* qrn_transport_kind_get_name(uint32_t kind);
