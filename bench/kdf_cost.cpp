// The fixed cost of the stream protocol's key derivation: scrypt of the password, which each end
// pays once per transfer before the first file can move, whatever the number of files. Times
// derive_password_key in rounds, with a fresh salt each round, and prints each round, the median
// and the best, and the process's peak memory above what it held before the first round.
//
//   kdf_cost [rounds]     5 rounds by default
//
// The last line, "median_ms M", is what bench/many_files reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "wire/session_keys.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// In KiB, as getrusage gives it.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: kdf_cost [rounds]\n");
    return 2;
  }
  // Eight characters, as a password the program draws.
  const std::string password = "k7Pq2xWz";
  const long before = peak_kib();
  std::vector<double> times;
  std::printf("scrypt N=%llu r=%u p=%u, 32 bytes\n",
              static_cast<unsigned long long>(skyloom::wire::scrypt_n), skyloom::wire::scrypt_r,
              skyloom::wire::scrypt_p);
  for (int round = 1; round <= rounds; ++round) {
    auto salt = skyloom::wire::random_salt();
    if (!salt) {
      std::fprintf(stderr, "kdf_cost: %s\n", salt.error().message.c_str());
      return 1;
    }
    const auto start = Clock::now();
    auto key = skyloom::wire::derive_password_key(password, *salt);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!key) {
      std::fprintf(stderr, "kdf_cost: %s\n", key.error().message.c_str());
      return 1;
    }
    times.push_back(ms);
    std::printf("round %d: %.1f ms\n", round, ms);
  }
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("best %.1f ms, peak memory %.1f MiB above the idle process\n", times.front(),
              static_cast<double>(peak_kib() - before) / 1024);
  std::printf("median_ms %.1f\n", median);
}
