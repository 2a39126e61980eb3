// Compiles alike with clang and g++: the check leaves it alone.
struct Holder {
  Holder() = default;
  Holder(const Holder&) = delete;
  operator int*() const { return p; }
  int* get() const { return p; }
  int* p = nullptr;
};

int* pick(Holder* h) { return h ? h->get() : nullptr; }
