// The signalling server's key file: the private scalar of a prime256v1 key
// from a PEM text, either SEC1 ("EC PRIVATE KEY", as openssl ecparam
// -genkey writes it) or unencrypted PKCS#8 ("PRIVATE KEY").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lcall {

// The 32-byte big-endian scalar; false for another curve, another key type,
// an encrypted key or text that is not such a PEM.
bool PrivateScalarFromPem(const std::string& pem, std::vector<uint8_t>* scalar);

}  // namespace lcall
