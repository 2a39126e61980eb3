// w32_signtool: signs a program of this platform with an appended PKCS#7
// signature, or adds a nested signature to a signed one.
//   w32_signtool sign [-nest] -certs CERT.pem -key KEY.pem [-chain CHAIN.pem] -in IN -out OUT
#include <cstdio>
#include <cstring>
#include <string>

#include "w32_trust.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "sign") != 0) {
    std::fprintf(stderr, "usage: %s sign [-nest] -certs CERT -key KEY [-chain CHAIN] -in IN -out OUT\n", argv[0]);
    return 2;
  }
  std::string cert, key, chain, in, out;
  bool nest = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-nest") {
      nest = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "w32_signtool: %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "-certs") cert = v;
    else if (a == "-key") key = v;
    else if (a == "-chain") chain = v;
    else if (a == "-in") in = v;
    else if (a == "-out") out = v;
    else {
      std::fprintf(stderr, "w32_signtool: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (cert.empty() || key.empty() || in.empty() || out.empty()) {
    std::fprintf(stderr, "w32_signtool: -certs, -key, -in and -out are needed\n");
    return 2;
  }
  std::string error;
  if (!w32::SignAppended(in, out, cert, key, chain, nest, &error)) {
    std::fprintf(stderr, "w32_signtool: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
