// g++ warns of clearing an object with a user-written constructor through
// memset (-Wclass-memaccess); clang does not.
#include <cstring>

struct Counted {
  Counted() : n(1) {}
  int n;
};

void clear(Counted* c) { std::memset(c, 0, sizeof *c); }
