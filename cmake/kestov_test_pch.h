// Precompiled once per build and put in front of every C++ source of a test
// program (kestov_add_test; KESTOV_TEST_PCH=OFF turns it off). Only the test
// framework and the standard headers most tests include: no header of the
// tree, so a change to the tree never rebuilds it and no macro of a target's
// definitions can change what it declares. A test still includes what it
// uses; a build with KESTOV_TEST_PCH=OFF shows a missing include.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
