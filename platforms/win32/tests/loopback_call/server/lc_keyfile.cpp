#include "platforms/win32/tests/loopback_call/server/lc_keyfile.h"

#include <cstring>

#include "runtime/osm_crypto.h"

namespace lcall {
namespace {

constexpr uint8_t kSeq = 0x30, kInt = 0x02, kOctets = 0x04, kOid = 0x06, kParams = 0xa0;
// 1.2.840.10045.2.1 (ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1).
constexpr uint8_t kEcKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kP256Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr size_t kScalarBytes = 32;

// A bounds-checked reader of DER elements inside [p, end).
struct Der {
  const uint8_t* p;
  const uint8_t* end;

  // The next element of `tag`: its contents in `body`; false when another
  // tag comes or a length runs past the end.
  bool Take(uint8_t tag, Der* body) {
    if (end - p < 2 || p[0] != tag) return false;
    size_t len = p[1];
    const uint8_t* q = p + 2;
    if (len & 0x80) {
      const size_t n = len & 0x7f;
      if (n == 0 || n > 2 || static_cast<size_t>(end - q) < n) return false;
      len = 0;
      for (size_t i = 0; i < n; ++i) len = len << 8 | *q++;
    }
    if (static_cast<size_t>(end - q) < len) return false;
    *body = Der{q, q + len};
    p = q + len;
    return true;
  }
  bool Is(const uint8_t* bytes, size_t n) const {
    return static_cast<size_t>(end - p) == n && std::memcmp(p, bytes, n) == 0;
  }
  bool IsSmallInt(uint8_t v) const { return end - p == 1 && p[0] == v; }
};

// ECPrivateKey (SEC1): version 1, the scalar, optionally the curve.
bool FromSec1(Der der, std::vector<uint8_t>* scalar) {
  Der seq{}, version{}, key{};
  if (!der.Take(kSeq, &seq) || !seq.Take(kInt, &version) || !version.IsSmallInt(1) || !seq.Take(kOctets, &key))
    return false;
  Der params{}, oid{};
  if (seq.Take(kParams, &params) && (!params.Take(kOid, &oid) || !oid.Is(kP256Oid, sizeof(kP256Oid)))) return false;
  // Leading zeros may have been left out.
  const size_t n = static_cast<size_t>(key.end - key.p);
  if (n == 0 || n > kScalarBytes) return false;
  scalar->assign(kScalarBytes - n, 0);
  scalar->insert(scalar->end(), key.p, key.end);
  return true;
}

// PrivateKeyInfo (PKCS#8): version 0, ecPublicKey on prime256v1, SEC1 inside.
bool FromPkcs8(Der der, std::vector<uint8_t>* scalar) {
  Der seq{}, version{}, alg{}, alg_oid{}, curve{}, inner{};
  return der.Take(kSeq, &seq) && seq.Take(kInt, &version) && version.IsSmallInt(0) && seq.Take(kSeq, &alg) &&
         alg.Take(kOid, &alg_oid) && alg_oid.Is(kEcKeyOid, sizeof(kEcKeyOid)) && alg.Take(kOid, &curve) &&
         curve.Is(kP256Oid, sizeof(kP256Oid)) && seq.Take(kOctets, &inner) && FromSec1(inner, scalar);
}

// The Base64 body between the BEGIN and END lines of `label`.
bool PemBody(const std::string& pem, const std::string& label, std::string* body) {
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  const size_t a = pem.find(begin);
  if (a == std::string::npos) return false;
  const size_t b = pem.find(end, a + begin.size());
  if (b == std::string::npos) return false;
  body->clear();
  for (size_t i = a + begin.size(); i < b; ++i)
    if (pem[i] != '\n' && pem[i] != '\r' && pem[i] != ' ' && pem[i] != '\t') body->push_back(pem[i]);
  return !body->empty();
}

}  // namespace

bool PrivateScalarFromPem(const std::string& pem, std::vector<uint8_t>* scalar) {
  std::string b64;
  const bool sec1 = PemBody(pem, "EC PRIVATE KEY", &b64);
  if (!sec1 && !PemBody(pem, "PRIVATE KEY", &b64)) return false;
  std::vector<uint8_t> der(b64.size());
  const ssize_t n = osm_crypto_base64_decode(b64.c_str(), static_cast<int>(b64.size()), der.data(), der.size());
  if (n <= 0) return false;
  const Der d{der.data(), der.data() + n};
  const bool ok = sec1 ? FromSec1(d, scalar) : FromPkcs8(d, scalar);
  std::fill(der.begin(), der.end(), 0);
  return ok;
}

}  // namespace lcall
