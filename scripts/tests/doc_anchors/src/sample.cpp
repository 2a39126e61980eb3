// Definitions, declarations and uses that scripts/check_doc_anchors.py must
// tell apart; fixture.md beside this folder names them. Never compiled.
#include <vector>

#define EACH_ITEM(n) for (int i = 0; i < (n); ++i)
#define BLOCK_MACRO(x) { (void)(x); }

struct Widget {
  Widget(int size);
  ~Widget();
  int Draw() const;
  int member_called(int v);
  int size_;
  int area_;
};

// int only_in_comment(int v) { return v; }
const char* kText = "int only_in_string(int v) { return v; }";
// This quote stands inside a character literal, so a scan that took it for the start of a string
// would misread the code below.
const char kQuote = '"';

int only_declared(int v);
int only_called(int v);

int plain_function(int v) { return v + 1; }

static int static_helper(int v) {
  return v * 2;
}

static const char*
spread_over_lines(int first,
                  const char* second,
                  int third) {
  return second + first + third;
}

// The brace after area_ opens an initialiser, not the body; a size of 3 gives an area_ of 9.
Widget::Widget(int size) : size_(size), area_{size * size} {}

Widget::~Widget() {}

int Widget::Draw() const { return size_; }

std::vector<int> make_list(int n) { return std::vector<int>(n, 0); }

extern "C" int c_entry(void) { return 0; }

auto trailing_return(int v) -> int { return v; }

int uses(Widget& w, Widget* p) {
  only_called(1);
  // A call followed by a brace on the same line, yet the brace belongs to the if.
  if (only_called(2)) {
    w.member_called(3);
  }
  int x = p->member_called(4) + only_called(5);
  // Shaped like a definition, but it expands to a for loop that declares the i used below.
  EACH_ITEM(x) {
    only_called(i);
  }
  return only_called(x);
}
