#pragma once

namespace skyloom::testing {

// True once the test process runs in its own network namespace (see netns_main.cpp).
extern bool private_network;
// True once it also runs in its own mount namespace, where mounts stay private.
extern bool private_mounts;

#define SKYLOOM_REQUIRE_PRIVATE_NETWORK()   \
  if (!::skyloom::testing::private_network) \
  GTEST_SKIP() << "needs root to make a private network namespace (unshare --net)"

#define SKYLOOM_REQUIRE_PRIVATE_MOUNTS()   \
  if (!::skyloom::testing::private_mounts) \
  GTEST_SKIP() << "needs root to make a private mount namespace (unshare --mount)"

}  // namespace skyloom::testing
