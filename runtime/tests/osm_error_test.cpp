/*
 * Checks how an error record stores its codes and formats its prefixed, bounded text.
 */
#include "runtime/osm_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(OsmError, PrefixThenMessage) {
  osm_error_t e;
  // The result counts the message without its prefix: "transport start failed: bind" is 28
  // characters.
  EXPECT_EQ(osm_error_set(&e, 500, -2, "transport start failed: %s", "bind"), 28);
  EXPECT_EQ(e.code, 500);
  EXPECT_EQ(e.subcode, -2);
  EXPECT_STREQ(e.text, "[E-ERR 500::-2] transport start failed: bind");
}

TEST(OsmError, LongMessageFillsExactly128Bytes) {
  osm_error_t e;
  memset(e.text, 'z', sizeof(e.text));
  std::string msg(300, 'm');
  // The full length is returned though only 114 characters fit between the 13-byte prefix and the
  // terminator.
  EXPECT_EQ(osm_error_set(&e, 1, 2, "%s", msg.c_str()), 300);
  EXPECT_EQ(strlen(e.text), 127u);
  EXPECT_EQ(e.text[127], '\0');
  EXPECT_EQ(std::string(e.text, 13), "[E-ERR 1::2] ");
  EXPECT_EQ(std::string(e.text + 13), std::string(127 - 13, 'm'));
}
