// Entry point for tests that may change the network or mount file systems: as root each test
// process moves into a private network namespace with only a loopback interface, so a test may
// add interfaces or take links down without touching the machine's real network. It also gets
// its own mount namespace, so a test may mount a small file system (a full disk) that neither
// the machine nor other tests see. Without root the tests that need neither run all the same.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.hpp"

namespace {

bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

namespace skyloom::testing {
bool private_network = false;
bool private_mounts = false;
}  // namespace skyloom::testing

int main(int argc, char** argv) {
  if (::unshare(CLONE_NEWNET) == 0 && bring_loopback_up()) {
    skyloom::testing::private_network = true;
  } else {
    std::fprintf(stderr,
                 "no private network namespace (needs root), so the tests that change the network "
                 "skip: %s\n",
                 std::strerror(errno));
  }
  // Mounts made here must not propagate back to the machine's own namespace.
  if (::unshare(CLONE_NEWNS) == 0 &&
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    skyloom::testing::private_mounts = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
