// The debug-monitor text: the record's pieces one after another, each
// followed by a newline, cut where the caller's buffer ends. Pure; any
// thread.
#include "sdk/core/sonavi_dbg_mon.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Writes pieces into the buffer while it has room; once a piece does not
// fit whole, the buffer holds its head, the last byte is the terminator and
// everything after is dropped.
class TextWriter {
 public:
  TextWriter(char* buffer, size_t size) : buf_(buffer), size_(size) {}

  __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...) {
    if (full_) return;
    const size_t room = size_ - pos_;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + pos_, room, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= room) {
      full_ = true;
      pos_ = size_ - 1;
      buf_[pos_] = '\0';
      return;
    }
    pos_ += static_cast<size_t>(n);
  }

  size_t length() const { return pos_; }

 private:
  char* buf_;
  size_t size_;
  size_t pos_ = 0;
  bool full_ = false;
};

// A text field's length up to its array's end, so that an unterminated
// field cannot be read past.
template <size_t N>
int field_len(const char (&field)[N]) {
  return static_cast<int>(strnlen(field, N));
}

}  // namespace

uint32_t sonavi_dbg_mon_kbps(uint32_t bps) {
  return static_cast<uint32_t>((static_cast<uint64_t>(bps) + 1023) / 1024);
}

int32_t sonavi_dbg_mon_format(char* buffer, size_t size, const sonavi_dbg_mon_info_t* info) {
  if (!buffer || size == 0) return 0;
  memset(buffer, 0, size);
  if (!info) return 0;
  TextWriter w(buffer, size);
  w.put("[call] net=%.*s (%.*s) %s[m.trs] cur=%.*s, st=%.*s %s[m.ccfs] ccfs=%.*s", field_len(info->net), info->net,
        field_len(info->net_desc), info->net_desc, "\n", field_len(info->trs_cur), info->trs_cur,
        field_len(info->trs_st), info->trs_st, "\n", field_len(info->ccfs), info->ccfs);
  w.put("\n");
  w.put("[a.tx] tx=%ukbps fec=%u ts_diff=%u", sonavi_dbg_mon_kbps(info->atx[0]), info->atx[1], info->atx[2]);
  w.put("\n");
  w.put("[a.rx] rx=%ukbps fec=%u ts_diff=%u xod=%u", sonavi_dbg_mon_kbps(info->arx[0]), info->arx[1], info->arx[3],
        info->arx[4]);
  w.put("\n");
  if (info->venc_valid) {
    const sonavi_dbg_mon_venc_t& v = info->venc;
    w.put("[v.enc] %ux%u, layer%u target=%ukbps \n  fps:%.1f, frm: en=%u, dr=%u, sk=%u, fl=%u \n[vt.rtp] %ukbps fec=%u",
          v.width, v.height, v.layer, v.target_kbps, static_cast<double>(v.fps), v.encoded, v.dropped, v.skipped,
          v.failed, sonavi_dbg_mon_kbps(v.rtp_bps), v.fec);
    w.put("\n");
  }
  const uint32_t peers = info->peer_cnt < SONAVI_DBG_MON_MAX_PEERS ? info->peer_cnt : SONAVI_DBG_MON_MAX_PEERS;
  for (uint32_t i = 0; i < peers; ++i) {
    const sonavi_dbg_mon_peer_t& p = info->peers[i];
    w.put("%.*s@%.*s\n[v.dec] %ux%u, layer%u \n  fps:%.1f, frm: de=%u, dp=%u, sk=%u, fl=%u \n[v.fsb] cur=%ums, "
          "tar=%ums  [v.ret] req=%u, res=%u \n[vr.rtp] %ukbps fec=%u",
          field_len(p.user_id), p.user_id, field_len(p.service_id), p.service_id, p.width, p.height, p.layer,
          static_cast<double>(p.fps), p.decoded, p.dropped, p.skipped, p.failed, p.fsb_cur_ms, p.fsb_tar_ms,
          p.retx_req, p.retx_res, sonavi_dbg_mon_kbps(p.rtp_bps), p.fec);
    w.put("\n");
  }
  return static_cast<int32_t>(w.length());
}
