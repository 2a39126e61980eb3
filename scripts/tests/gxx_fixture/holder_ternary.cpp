// clang takes a non-copyable holder that converts to a pointer as one arm
// of a conditional whose other arm is nullptr; g++ refuses it.
struct Holder {
  Holder() = default;
  Holder(const Holder&) = delete;
  operator int*() const { return p; }
  int* p = nullptr;
};

int* pick(Holder* h) { return h ? *h : nullptr; }
