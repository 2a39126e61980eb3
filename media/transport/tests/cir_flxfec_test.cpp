// FlexFEC: repair packets compared byte for byte with a python model that
// computes each one from its member packets (4x2 fixed grid, 5x1 rows,
// a flexible mask reaching byte 12, a 3x3 flexible grid); the emission
// points; random single and double losses restored byte-exactly, also
// across a sequence-number wrap; refusals of bad settings and packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/transport/cir_flxfec.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSsrc = 0xCAFEF00D;

Bytes Source(uint16_t seq, size_t len, std::mt19937* rng) {
  Bytes p(len);
  p[0] = static_cast<uint8_t>(0x80 | ((*rng)() & 0x2F));  // V=2, random P and CC bits
  p[1] = static_cast<uint8_t>((*rng)() & 0xFF);          // marker and payload type
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 4; i < 8; ++i) p[i] = static_cast<uint8_t>((*rng)());
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
  for (size_t i = 12; i < len; ++i) p[i] = static_cast<uint8_t>((*rng)());
  return p;
}

std::vector<Bytes> Sources(uint16_t first, int n, std::mt19937* rng, size_t min_len = 13, size_t max_len = 1496) {
  std::uniform_int_distribution<size_t> len(min_len, max_len);
  std::vector<Bytes> v;
  for (int i = 0; i < n; ++i) v.push_back(Source(static_cast<uint16_t>(first + i), len(*rng), rng));
  return v;
}

struct Emitted {
  int op;
  Bytes pkt;
  bool operator==(const Emitted& o) const { return op == o.op && pkt == o.pkt; }
};

class FlxfecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("flxfec_test");
    enc_ = cir_flxfec_enc_create(zone_, "enc");
    dec_ = cir_flxfec_dec_create(zone_, "dec", kSsrc);
    res_ = std::make_unique<cir_flxfec_result_t>();
    ASSERT_TRUE(zone_ && enc_ && dec_);
  }
  void TearDown() override {
    cir_flxfec_enc_release(enc_);
    cir_flxfec_dec_release(dec_);
    osm_obj_release_default(zone_);
  }
  // Runs the operations ('a' add the next packet, 'f' flush) and returns
  // every repair packet with the index of the operation that emitted it.
  std::vector<Emitted> Run(const std::string& ops, const std::vector<Bytes>& src, std::vector<bool>* complete = nullptr) {
    std::vector<Emitted> out;
    size_t next = 0;
    const Bytes* last = nullptr;
    for (size_t i = 0; i < ops.size(); ++i) {
      cir_flxfec_pkt_t r{nullptr, 0};
      if (ops[i] == 'a') {
        last = &src[next++];
        const cir_flxfec_pkt_t s{last->data(), last->size()};
        bool done = false;
        EXPECT_EQ(0, cir_flxfec_enc_build(enc_, &s, &r, &done));
        if (complete) complete->push_back(done);
      } else {
        const cir_flxfec_pkt_t s{last->data(), last->size()};
        EXPECT_EQ(0, cir_flxfec_enc_flush(enc_, &s, &r));
      }
      if (r.len) out.push_back({static_cast<int>(i), Bytes(r.data, r.data + r.len)});
    }
    return out;
  }
  std::vector<Emitted> Model(int mode, int w, int h, const std::string& ops, const std::vector<Bytes>& src) {
    // Named by process so that runs of this test in other build folders at
    // the same time never share the model's files.
    const std::string dir = ::testing::TempDir();
    const std::string tag = std::to_string(getpid());
    const std::string src_path = dir + "/flxfec_src_" + tag + ".bin";
    const std::string model_path = dir + "/flxfec_model_" + tag + ".bin";
    {
      std::ofstream f(src_path, std::ios::binary);
      for (const Bytes& p : src) {
        const uint8_t n[2] = {static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
        f.write(reinterpret_cast<const char*>(n), 2);
        f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      }
    }
    const std::string cmd = std::string("python3 ") + CIR_TEST_FLXFEC_MODEL + " " + std::to_string(mode) + " " +
                            std::to_string(w) + " " + std::to_string(h) + " " + ops + " " + src_path + " " +
                            model_path + " > /dev/null";
    EXPECT_EQ(0, system(cmd.c_str()));
    std::ifstream f(model_path, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(src_path.c_str());
    std::remove(model_path.c_str());
    std::vector<Emitted> out;
    for (size_t pos = 0; pos + 4 <= all.size();) {
      const int op = all[pos] << 8 | all[pos + 1];
      const size_t n = static_cast<size_t>(all[pos + 2]) << 8 | all[pos + 3];
      out.push_back({op, Bytes(all.begin() + static_cast<long>(pos + 4), all.begin() + static_cast<long>(pos + 4 + n))});
      pos += 4 + n;
    }
    return out;
  }
  int32_t Feed(int kind, const Bytes& p, bool restore = true) {
    const cir_flxfec_pkt_t k{p.data(), p.size()};
    return cir_flxfec_dec_incoming_pkt(dec_, kind, &k, restore, res_.get());
  }

  osm_zone_t* zone_ = nullptr;
  cir_flxfec_enc_t* enc_ = nullptr;
  cir_flxfec_dec_t* dec_ = nullptr;
  std::unique_ptr<cir_flxfec_result_t> res_;
};

TEST_F(FlxfecTest, RepairPacketsMatchTheModel) {
  struct Case {
    const char* name;
    int mode, w, h;
    uint16_t first_seq;
    std::string ops;
    std::vector<int> emit_ops;  // where repair packets leave
  } cases[] = {
      // Rows after packet 4 and through the flush, columns after packets 5-8.
      {"fixed 4x2", 1, 4, 2, 1000, "aaaaaaaaf", {3, 4, 5, 6, 7, 8}},
      {"fixed 4x2 across the wrap", 1, 4, 2, 65533, "aaaaaaaaf", {3, 4, 5, 6, 7, 8}},
      // One row packet per five; a flush after two gives L = 2, after one a retransmission.
      {"fixed 5x1", 1, 5, 1, 200, "aaaaafaafaf", {5, 8, 10}},
      {"flexible 5x1", 0, 5, 1, 65534, "aaaaafaaf", {5, 8}},
      // SN base .. SN base + 20 under one mask: 16-byte header.
      {"flexible 21x1", 0, 21, 1, 7, std::string(21, 'a') + "f", {21}},
      {"flexible 3x3", 0, 3, 3, 500, "aaaaaaaaaf", {2, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.w * 10 + c.h);
    int adds = 0;
    for (char o : c.ops) adds += o == 'a';
    const std::vector<Bytes> src = Sources(c.first_seq, adds, &rng, 13, 300);
    ASSERT_EQ(0, cir_flxfec_enc_set(enc_, c.mode, c.w, c.h));
    std::vector<bool> complete;
    const std::vector<Emitted> got = Run(c.ops, src, &complete);
    const std::vector<Emitted> want = Model(c.mode, c.w, c.h, c.ops, src);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(c.emit_ops[i], got[i].op) << i;
      EXPECT_EQ(want[i].op, got[i].op) << i;
      EXPECT_EQ(want[i].pkt, got[i].pkt) << "repair packet " << i;
    }
    if (std::string(c.name) == "flexible 21x1") {
      EXPECT_EQ(0x80, got[0].pkt[10] & 0x80);
      EXPECT_EQ(0x00, got[0].pkt[12] & 0x80);
      EXPECT_EQ(16u + 300 - 12, got[0].pkt.size() + (300 - [&] {
                  size_t m = 0;
                  for (const Bytes& p : src) m = std::max(m, p.size());
                  return m;
                }()));
    }
    if (c.mode == 1 && c.w == 4) {
      EXPECT_TRUE(complete[7]);
      EXPECT_EQ(4, got[0].pkt[10]);  // L
      EXPECT_EQ(1, got[0].pkt[11]);  // D of a row packet
      EXPECT_EQ(2, got[1].pkt[11]);  // D of a column packet
    }
    if (c.mode == 1 && c.w == 5) {
      EXPECT_EQ(2, got[1].pkt[10]) << "flush after two packets";
      EXPECT_EQ(src.back().size(), got[2].pkt.size());
      EXPECT_EQ(0x80, got[2].pkt[0] & 0xC0) << "retransmission";
    }
  }
}

TEST_F(FlxfecTest, RandomLossesAreRestoredByteExactly) {
  struct Case {
    const char* name;
    int mode, w, h;
    uint16_t first;
    int losses;
  } cases[] = {
      {"fixed 5x5 single", 1, 5, 5, 100, 1},   {"fixed 5x5 double", 1, 5, 5, 300, 2},
      {"fixed 4x2 wrap", 1, 4, 2, 65530, 2},   {"flexible 5x5 double", 0, 5, 5, 65520, 2},
      {"flexible 10x1 single", 0, 10, 1, 9, 1}, {"fixed 1x5 columns", 1, 1, 5, 65533, 1},
  };
  std::mt19937 rng(42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, cir_flxfec_enc_set(enc_, c.mode, c.w, c.h));
    const int n = c.w * c.h;
    for (int trial = 0; trial < 30; ++trial) {
      const uint16_t first = static_cast<uint16_t>(c.first + trial * n);
      const std::vector<Bytes> src = Sources(first, n, &rng);
      std::vector<Bytes> repairs;
      for (int i = 0; i < n; ++i) {
        const cir_flxfec_pkt_t s{src[i].data(), src[i].size()};
        cir_flxfec_pkt_t r{nullptr, 0};
        bool done = false;
        ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &s, &r, &done));
        if (r.len) repairs.emplace_back(r.data, r.data + r.len);
        if (done) {
          ASSERT_EQ(0, cir_flxfec_enc_flush(enc_, &s, &r));
          if (r.len) repairs.emplace_back(r.data, r.data + r.len);
        }
      }
      // Losses a grid can repair: one, or two in different rows and columns.
      std::set<int> lost;
      while (static_cast<int>(lost.size()) < c.losses) {
        const int k = static_cast<int>(rng() % n);
        bool ok = true;
        for (int o : lost) ok &= (o / c.w != k / c.w) && (o % c.w != k % c.w || c.h == 1);
        if (c.h == 1 && !lost.empty()) ok = false;
        if (ok) lost.insert(k);
        if (c.h == 1 && c.losses == 2) break;
      }
      cir_flxfec_dec_reset(dec_);
      for (int i = 0; i < n; ++i)
        if (!lost.count(i)) {
          ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_SOURCE, src[i]));
        }
      std::set<int> restored;
      for (const Bytes& r : repairs) {
        ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, r));
        for (size_t k = 0; k < res_->count; ++k) {
          const Bytes got(res_->pkts[k].data, res_->pkts[k].data + res_->pkts[k].len);
          const int idx = static_cast<uint16_t>((got[2] << 8 | got[3]) - first);
          ASSERT_TRUE(lost.count(idx)) << idx;
          EXPECT_EQ(src[idx], got) << "restored packet " << idx;
          restored.insert(idx);
        }
      }
      EXPECT_EQ(lost, restored) << "trial " << trial;
    }
  }
}

// Two losses under one row packet, one of them also under a column packet:
// the column packet restores it, the next round the other from the row.
TEST_F(FlxfecTest, IterativeRestorationAcrossRounds) {
  std::mt19937 rng(3);
  ASSERT_EQ(0, cir_flxfec_enc_set(enc_, 1, 3, 3));
  const std::vector<Bytes> src = Sources(65532, 9, &rng);
  std::vector<Bytes> repairs;
  for (int i = 0; i < 9; ++i) {
    const cir_flxfec_pkt_t s{src[i].data(), src[i].size()};
    cir_flxfec_pkt_t r{nullptr, 0};
    bool done = false;
    ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &s, &r, &done));
    if (r.len) repairs.emplace_back(r.data, r.data + r.len);
    if (done) {
      ASSERT_EQ(0, cir_flxfec_enc_flush(enc_, &s, &r));
      repairs.emplace_back(r.data, r.data + r.len);
    }
  }
  ASSERT_EQ(6u, repairs.size());  // rows 0, 1, columns 0-2, row 2
  // Lose packets 0 and 1 (row 0); packet 1 also sits in column 1 with 4 and 7.
  for (int i = 2; i < 9; ++i) ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_SOURCE, src[i]));
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, repairs[0], false));
  EXPECT_EQ(CIR_FLXFEC_ST_NOT_YET, res_->status);
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, repairs[3], true));  // column 1
  EXPECT_EQ(CIR_FLXFEC_ST_RESTORED, res_->status);
  ASSERT_EQ(2u, res_->count);
  EXPECT_EQ(src[1], Bytes(res_->pkts[0].data, res_->pkts[0].data + res_->pkts[0].len));
  EXPECT_EQ(src[0], Bytes(res_->pkts[1].data, res_->pkts[1].data + res_->pkts[1].len));
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, repairs[2], true));  // row 1: nothing lost
  EXPECT_EQ(CIR_FLXFEC_ST_NO_LOSS, res_->status);
}

TEST_F(FlxfecTest, SettingsAndBadPacketsAreRefused) {
  LogCapture log(7);
  struct SetCase {
    int mode, w, h, want;
  } sets[] = {{2, 2, 2, -499}, {1, 0, 2, -4}, {0, 3, 0, -4}, {1, 31, 1, -3}, {1, 6, 5, -3},
              {1, 2, 6, -3},   {1, 6, 2, -3}, {1, 30, 1, 0}, {0, 1, 30, 0},  {1, 5, 5, 0}};
  for (const SetCase& s : sets) EXPECT_EQ(s.want, cir_flxfec_enc_set(enc_, s.mode, s.w, s.h)) << s.w << "x" << s.h;

  std::mt19937 rng(5);
  cir_flxfec_enc_t* fresh = cir_flxfec_enc_create(zone_, "fresh");
  const Bytes ok = Source(1, 100, &rng);
  const cir_flxfec_pkt_t good{ok.data(), ok.size()};
  cir_flxfec_pkt_t out{nullptr, 0};
  bool done = false;
  EXPECT_EQ(-4, cir_flxfec_enc_build(fresh, &good, &out, &done)) << "before set";
  EXPECT_EQ(-4, cir_flxfec_enc_flush(fresh, &good, &out));
  cir_flxfec_enc_release(fresh);
  const Bytes small(12, 0x80), big(1497, 0x80);
  const cir_flxfec_pkt_t ps{small.data(), small.size()}, pb{big.data(), big.size()};
  EXPECT_EQ(-1, cir_flxfec_enc_build(enc_, &ps, &out, &done));
  EXPECT_EQ(-2, cir_flxfec_enc_build(enc_, &pb, &out, &done));
  EXPECT_EQ(-4, cir_flxfec_enc_build_retrans(nullptr, &good, &out));
  EXPECT_TRUE(log.HasPart("flxfec encoder is null"));

  // A flexible packet 110 or more past SN base is not marked.
  ASSERT_EQ(0, cir_flxfec_enc_set(enc_, 0, 2, 1));
  const Bytes a = Source(10, 40, &rng), b = Source(130, 40, &rng);
  const cir_flxfec_pkt_t pa{a.data(), a.size()}, pbb{b.data(), b.size()};
  ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &pa, &out, &done));
  ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &pbb, &out, &done));
  ASSERT_EQ(0, cir_flxfec_enc_flush(enc_, &pbb, &out));
  ASSERT_EQ(12u + 28, out.len);
  EXPECT_TRUE(log.HasPart("The seqdiff is too big. snb=10 rtpseq=130 diff=120"));

  struct DecCase {
    const char* name;
    int kind;
    Bytes pkt;
    int want;
  } decs[] = {
      {"kind 3", 3, ok, -6},
      {"foreign ssrc", 1, Source(2, 50, &rng), 0},
      {"source of 11 bytes", 1, Bytes(11, 0x80), -8},
      {"R and F set", 2, Bytes(20, 0xC0), -499},
      {"fixed L = 0", 2, {0x40, 0, 0, 20, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2}, -499},
      {"flexible header cut", 2, {0x00, 0, 0, 20, 0, 0, 0, 0, 0, 1, 0x80, 1, 0x80}, -499},
      {"fixed header cut", 2, {0x40, 0, 0, 20, 0, 0, 0, 0, 0, 1, 1}, -499},
      {"repair above a slot", 2, Bytes(1497, 0x40), -499},
      {"retransmission short", 2, Bytes(11, 0x80), -9},
  };
  decs[1].pkt[8] ^= 0xFF;
  decs[1].want = -7;
  for (const DecCase& c : decs) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[c.pkt.size()]);
    memcpy(p.get(), c.pkt.data(), c.pkt.size());
    const cir_flxfec_pkt_t k{p.get(), c.pkt.size()};
    EXPECT_EQ(c.want, cir_flxfec_dec_incoming_pkt(dec_, c.kind, &k, true, res_.get())) << c.name;
  }
  // A retransmission is accepted once, then already kept.
  const cir_flxfec_pkt_t src{ok.data(), ok.size()};
  ASSERT_EQ(0, cir_flxfec_enc_build_retrans(enc_, &src, &out));
  const Bytes rt(out.data, out.data + out.len);
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, rt));
  EXPECT_EQ(CIR_FLXFEC_ST_RETRANS, res_->status);
  ASSERT_EQ(1u, res_->count);
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, rt));
  EXPECT_EQ(CIR_FLXFEC_ST_ALREADY_KEPT, res_->status);
  // A source packet whose slot holds another sequence number resets.
  EXPECT_EQ(-8, Feed(CIR_FLXFEC_KIND_SOURCE, Source(31, 60, &rng)));
}

// A short source packet's bytes past its end count as zero, whatever an
// earlier, longer packet left in its window slot.
TEST_F(FlxfecTest, ZeroExtensionNeverUsesStaleSlotBytes) {
  std::mt19937 rng(9);
  ASSERT_EQ(0, cir_flxfec_enc_set(enc_, 1, 2, 1));
  const Bytes long_old = Source(40, 900, &rng);
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_SOURCE, long_old));
  cir_flxfec_dec_reset(dec_);
  const Bytes shorter = Source(10, 20, &rng), lost = Source(11, 600, &rng);  // 10 shares slot with 40
  cir_flxfec_pkt_t out{nullptr, 0};
  bool done = false;
  const cir_flxfec_pkt_t a{shorter.data(), shorter.size()}, b{lost.data(), lost.size()};
  ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &a, &out, &done));
  ASSERT_EQ(0, cir_flxfec_enc_build(enc_, &b, &out, &done));
  ASSERT_EQ(0, cir_flxfec_enc_flush(enc_, &b, &out));
  const Bytes repair(out.data, out.data + out.len);
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_SOURCE, shorter));
  ASSERT_EQ(0, Feed(CIR_FLXFEC_KIND_REPAIR, repair));
  ASSERT_EQ(1u, res_->count);
  EXPECT_EQ(lost, Bytes(res_->pkts[0].data, res_->pkts[0].data + res_->pkts[0].len));
}

}  // namespace
