#pragma once

namespace skyloom::testing {

// True once the test process runs in its own network namespace (see netns_main.cpp).
extern bool private_network;

#define SKYLOOM_REQUIRE_PRIVATE_NETWORK()   \
  if (!::skyloom::testing::private_network) \
  GTEST_SKIP() << "needs root to make a private network namespace (unshare --net)"

}  // namespace skyloom::testing
