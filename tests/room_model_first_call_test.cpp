// SPDX-License-Identifier: MIT
// Its own process: the cache must start empty, so that even an empty key is
// digested on the first call.
#include "room_model.hpp"

#include <gtest/gtest.h>

TEST(DigestCacheAtStart, FirstCallComputesEvenForTheEmptyKey) {
  ASSERT_EQ(roomgrid::digestCount(), 0u);
  // MD5 of nothing is d41d8cd9...: N=d open, S=4 closed, W=1 closed, E=d open.
  EXPECT_TRUE(roomgrid::doorIsOpen("", "", 'N'));
  EXPECT_EQ(roomgrid::digestCount(), 1u);
  EXPECT_FALSE(roomgrid::doorIsOpen("", "", 'S'));
  EXPECT_FALSE(roomgrid::doorIsOpen("", "", 'W'));
  EXPECT_TRUE(roomgrid::doorIsOpen("", "", 'E'));
  EXPECT_EQ(roomgrid::digestCount(), 1u);
}
