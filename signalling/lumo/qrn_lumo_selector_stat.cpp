#include "signalling/lumo/qrn_lumo_selector_stat.h"

#include <string>

#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_estimator.h"
#include "signalling/lumo/qrn_lumo_selector.h"
#include "signalling/lumo/qrn_lumo_selector_stat_int.h"

namespace {

const char kTag[] = "QLMO_SLTS";

void free_round(qrn_lumo_selector_stat_round_t* r) {
  osm_ostr_release(r->reason);
  osm_mem_release(r);
}

void free_path(qrn_lumo_selector_stat_path_t* p) {
  osm_ostr_release(p->desc);
  osm_mem_release(p);
}

void _lumo_selector_stat_obj_release(void* arg) {
  auto* st = static_cast<qrn_lumo_selector_stat_t*>(arg);
  while (!osm_list_is_empty(&st->rounds)) {
    auto* r = static_cast<qrn_lumo_selector_stat_round_t*>(st->rounds.next->owner);
    osm_list_unlink(&r->link);
    free_round(r);
  }
  while (!osm_list_is_empty(&st->paths)) {
    auto* p = static_cast<qrn_lumo_selector_stat_path_t*>(st->paths.next->owner);
    osm_list_unlink(&p->link);
    free_path(p);
  }
  osm_ostr_release(st->text);
  osm_zone_t* zone = st->zone;
  osm_mem_release(st);
  osm_obj_release_default(zone);
}

// The node of (type, desc), added when there is none; null when it cannot be made.
qrn_lumo_selector_stat_path_t* _lumo_selector_stat_get_path(qrn_lumo_selector_stat_t* st, uint32_t type,
                                                            const char* desc) {
  for (osm_list_t* n = st->paths.next; n != &st->paths; n = n->next) {
    auto* p = static_cast<qrn_lumo_selector_stat_path_t*>(n->owner);
    if (p->cand_type == type && osm_ostr_is_same_case_insens(p->desc, desc)) return p;
  }
  auto* p = static_cast<qrn_lumo_selector_stat_path_t*>(
      osm_mem_calloc(st->zone, 8, 1, sizeof(qrn_lumo_selector_stat_path_t)));
  osm_ostr_t* text = osm_ostr_create_with_str(st->zone, desc);
  if (p == nullptr || text == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "stat_path");
    osm_mem_release(p);
    osm_ostr_release(text);
    return nullptr;
  }
  p->id = st->next_path_id++;
  p->cand_type = type;
  p->desc = text;
  osm_list_init(&p->link, p);
  osm_list_insert_before(&st->paths, &p->link);
  return p;
}

const char* path_desc(const qrn_lumo_selector_stat_path_t* p) {
  const char* d = p != nullptr ? osm_ostr_get_str(p->desc) : nullptr;
  return d != nullptr ? d : "";
}

const char* path_type(const qrn_lumo_selector_stat_path_t* p) {
  return p != nullptr ? qrn_lumo_path_cand_type_get_name(p->cand_type) : "";
}

void _lumo_selector_stat_print(qrn_lumo_selector_stat_t* st) {
  std::string out;
  out += "\r\n              curr path               temp path     start     end        estm          result\r\n";
  out.append(100, '-');
  out += "\r\n";
  uint64_t first = 0;
  bool have_first = false;
  for (osm_list_t* n = st->rounds.next; n != &st->rounds; n = n->next) {
    auto* r = static_cast<qrn_lumo_selector_stat_round_t*>(n->owner);
    if (!have_first) {
      first = r->start_ns;
      have_first = true;
    }
    const unsigned long long start = (r->start_ns - first) / static_cast<uint64_t>(OSM_NS_PER_S);
    // A round still open has no end yet.
    const unsigned long long end = r->end_ns == 0 ? 0 : (r->end_ns - first) / static_cast<uint64_t>(OSM_NS_PER_S);
    const char* reason = r->reason != nullptr ? osm_ostr_get_str(r->reason) : nullptr;
    char row[512];
    snprintf(row, sizeof row, "%16s(%5s) %16s(%5s) %6llu s  %6llu s    %9s    %s(%s) \r\n", path_desc(r->curr),
             path_type(r->curr), path_desc(r->temp), path_type(r->temp), start, end,
             qrn_lumo_estimator_type_get_name(r->estm_type), qrn_lumo_selector_stat_result_get_name(r->result),
             reason != nullptr ? reason : "");
    out += row;
  }
  osm_ostr_set(st->text, out.c_str());
}

}  // namespace

qrn_lumo_selector_stat_t* qrn_lumo_selector_stat_create(const char* label, osm_zone_t* zone) {
  if (!osm_obj_retain_default(zone)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "zone retain failed");
    return nullptr;
  }
  auto* st = static_cast<qrn_lumo_selector_stat_t*>(osm_mem_calloc(zone, 8, 1, sizeof(qrn_lumo_selector_stat_t)));
  osm_ostr_t* text = st != nullptr ? osm_ostr_create_with_str(zone, "") : nullptr;
  if (text == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stat alloc failed");
    osm_mem_release(st);
    osm_obj_release_default(zone);
    return nullptr;
  }
  osm_obj_init(&st->obj, label != nullptr ? label : "", _lumo_selector_stat_obj_release, st);
  st->zone = zone;
  osm_list_init(&st->rounds, nullptr);
  osm_list_init(&st->paths, nullptr);
  st->next_path_id = 1;
  st->text = text;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s create completed", st->obj.label);
  return st;
}

void qrn_lumo_selector_stat_start(qrn_lumo_selector_stat_t* stat, uint32_t curr_type,
                                  const qrn_lumo_path_cand_t* curr, uint32_t temp_type,
                                  const qrn_lumo_path_cand_t* temp) {
  if (stat == nullptr) return;
  if (stat->open != nullptr) {
    OSM_LOG_ASSERT("the old node is not finished");
    return;
  }
  auto* r = static_cast<qrn_lumo_selector_stat_round_t*>(
      osm_mem_calloc(stat->zone, 8, 1, sizeof(qrn_lumo_selector_stat_round_t)));
  if (r == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "stat_round");
    return;
  }
  r->start_ns = static_cast<uint64_t>(osm_time_get_mono_ns());
  r->curr = _lumo_selector_stat_get_path(stat, curr_type, curr != nullptr ? curr->desc : "");
  r->temp = _lumo_selector_stat_get_path(stat, temp_type, temp != nullptr ? temp->desc : "");
  osm_list_init(&r->link, r);
  osm_list_insert_before(&stat->rounds, &r->link);
  stat->open = r;
  _lumo_selector_stat_print(stat);
}

void qrn_lumo_selector_stat_end(qrn_lumo_selector_stat_t* stat, uint32_t result, uint32_t estm_type,
                                const char* reason) {
  if (stat == nullptr || stat->open == nullptr) return;
  qrn_lumo_selector_stat_round_t* r = stat->open;
  r->end_ns = static_cast<uint64_t>(osm_time_get_mono_ns());
  r->result = result;
  r->estm_type = estm_type;
  if (reason != nullptr) {
    osm_ostr_release(r->reason);
    r->reason = osm_ostr_create_with_str(stat->zone, reason);
  }
  stat->open = nullptr;
  _lumo_selector_stat_print(stat);
}

const qrn_lumo_selector_stat_round_t* qrn_lumo_selector_stat_get_open(qrn_lumo_selector_stat_t* stat) {
  return stat != nullptr ? stat->open : nullptr;
}

const char* qrn_lumo_selector_stat_get_text(qrn_lumo_selector_stat_t* stat) {
  const char* t = stat != nullptr ? osm_ostr_get_str(stat->text) : nullptr;
  return t != nullptr ? t : "";
}

void qrn_lumo_selector_stat_release(qrn_lumo_selector_stat_t* stat) {
  if (stat != nullptr) osm_obj_release_default(stat);
}

const char* qrn_lumo_selector_stat_result_get_name(uint32_t result) {
  static const char* const kNames[] = {"FAILED", "SKIP", "CANCELED", "KEEP", "CHANGED"};
  return result < sizeof kNames / sizeof kNames[0] ? kNames[result] : "undefined-res-type";
}
