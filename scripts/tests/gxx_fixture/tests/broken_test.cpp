// A test source: the check skips it, broken as it is.
int* pick() { return undeclared_name; }
