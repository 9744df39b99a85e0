// Throughput and memory of the file stream, measured against OpenSSL's own speed in the same run:
// one file goes through send_file to receive_file over loopback TCP on the real runtime (both
// ends in this process, sharing the machine's cores), then the received file's SHA-256 is checked.
//
//   stream_bench [size] [folder]     size in bytes, or with a K, M or G suffix (binary); 1G default
//
// The runtime gets one worker per core, or STREAM_BENCH_THREADS workers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "stream/receiving.hpp"
#include "stream/sending.hpp"
#include "utils/hash_file.hpp"

namespace fs = std::filesystem;
using namespace skyloom;
using Clock = std::chrono::steady_clock;

namespace {

// The work folder holds a file of the measured size: it goes on every way out of the program,
// also the std::exit of a failed round.
fs::path work_folder;
void remove_work_folder() {
  std::error_code ignored;
  fs::remove_all(work_folder, ignored);
}

constexpr std::size_t buffer_size = 1'000'000;

class QuietUI : public skyloom::UI {
 public:
  void output(std::string_view) override {}
  void show_progress_bar() override {}
  void update_progress_bar(std::uint8_t) override {}
  void enable_ui() override {}
};

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process so far, user and system, in seconds.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double mb_per_s(double bytes, double secs) {
  return bytes / 1e6 / secs;
}

std::uint64_t parse_size(const char* text) {
  char* end = nullptr;
  std::uint64_t n = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'G':
    case 'g':
      n <<= 10;
      [[fallthrough]];
    case 'M':
    case 'm':
      n <<= 10;
      [[fallthrough]];
    case 'K':
    case 'k':
      n <<= 10;
      break;
    default:
      break;
  }
  return n;
}

// "VmRSS" (now) or "VmHWM" (peak) of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == std::string(field) + ":") {
      status >> value;
      return value;
    }
    std::getline(status, key);
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void write_source(const fs::path& path, std::uint64_t size) {
  std::vector<unsigned char> block(buffer_size);
  RAND_bytes(block.data(), static_cast<int>(block.size()));
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t left = size, i = 0; left > 0; ++i) {
    block[i % block.size()] ^= 0x5a;  // no two blocks alike
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Sends `file` through the engine on a runtime of `threads` workers; returns seconds.
double transfer(const fs::path& file, const fs::path& into, unsigned threads) {
  Runtime runtime(threads);
  using asio::ip::tcp;
  tcp::acceptor acceptor(runtime.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket sender(runtime.context());
  sender.connect(acceptor.local_endpoint());
  tcp::socket receiver = acceptor.accept();
  const wire::Key key = utils::sha256("benchmark").value();
  QuietUI ui_send, ui_receive;
  // A task that ends by an exception leaves its failure in place and still counts as ended.
  Result<sending::Sent> sent = fail("the sending task ended without a result", ErrorKind::Io);
  Result<receiving::Received> received =
      fail("the receiving task ended without a result", ErrorKind::Io);
  std::atomic<int> ended{0};
  struct CountsAsEnded {
    std::atomic<int>& ended;
    ~CountsAsEnded() {
      ended.fetch_add(1);
      ended.notify_one();
    }
  };
  const auto start = Clock::now();
  TaskHandle a = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    const CountsAsEnded guard{ended};
    sent = co_await sending::send_file(file, file.parent_path(), key, sender, ui_send);
  });
  TaskHandle b = spawn_task(runtime.context(), [&]() -> asio::awaitable<void> {
    const CountsAsEnded guard{ended};
    received = co_await receiving::receive_file(into, key, receiver, ui_receive, true);
  });
  // Blocks without polling: a timer here would wake a core thousands of times a second and
  // take it from the transfer being measured.
  for (int seen = ended.load(); seen < 2; seen = ended.load())
    ended.wait(seen);
  while (!a.finished() || !b.finished())
    std::this_thread::yield();
  const double secs = seconds(start);
  if (!sent || !received) {
    std::fprintf(stderr, "transfer failed: %s\n",
                 !sent ? sent.error().message.c_str() : received.error().message.c_str());
    std::exit(1);
  }
  return secs;
}

// OpenSSL AES-256-GCM on 1,000,000-byte buffers, one core: {encrypt MB/s, decrypt MB/s}.
std::pair<double, double> openssl_gcm(double budget_seconds) {
  std::vector<unsigned char> key(32), iv(12), plain(buffer_size), sealed(buffer_size), tag(16);
  RAND_bytes(key.data(), 32);
  RAND_bytes(plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  auto run = [&](bool encrypt) {
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    std::uint64_t bytes = 0;
    const auto start = Clock::now();
    while (seconds(start) < budget_seconds) {
      if (encrypt) {
        RAND_bytes(iv.data(), 12);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(ctx, sealed.data(), &len, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
      } else {
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
        EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data(), static_cast<int>(sealed.size()));
        if (EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) != 1)
          std::abort();
      }
      bytes += buffer_size;
    }
    return mb_per_s(static_cast<double>(bytes), seconds(start));
  };
  const double enc = run(true);
  const double dec = run(false);
  EVP_CIPHER_CTX_free(ctx);
  return {enc, dec};
}

double openssl_sha256(double budget_seconds) {
  std::vector<unsigned char> data(buffer_size);
  RAND_bytes(data.data(), static_cast<int>(data.size()));
  unsigned char digest[32];
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  while (seconds(start) < budget_seconds) {
    EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
    bytes += data.size();
  }
  return mb_per_s(static_cast<double>(bytes), seconds(start));
}

// What the machine itself allows, without the engine: the kernel's share of a transfer is a new
// file written, a file read and a loopback TCP stream, each in 1,000,000-byte calls. Together
// with the cipher on both ends they bound how fast a transfer on this machine can be.
struct Floor {
  double write = 0, read = 0, tcp = 0;  // MB/s
};

Floor measure_floor(const fs::path& folder, std::uint64_t size) {
  Floor floor;
  const fs::path path = folder / "floor.bin";
  std::vector<char> block(buffer_size, 'x');
  auto start = Clock::now();
  {
    std::FILE* out = std::fopen(path.c_str(), "wbx");
    std::setvbuf(out, nullptr, _IONBF, 0);
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      std::fwrite(block.data(), 1, n, out);
      left -= n;
    }
    std::fclose(out);
  }
  floor.write = mb_per_s(static_cast<double>(size), seconds(start));
  start = Clock::now();
  {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::setvbuf(in, nullptr, _IONBF, 0);
    while (std::fread(block.data(), 1, block.size(), in) > 0) {
    }
    std::fclose(in);
  }
  floor.read = mb_per_s(static_cast<double>(size), seconds(start));
  fs::remove(path);

  asio::io_context io;
  using asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket sender(io);
  sender.connect(acceptor.local_endpoint());
  tcp::socket receiver = acceptor.accept();
  start = Clock::now();
  std::thread writer([&] {
    std::vector<char> frame(buffer_size + 36, 'y');
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, frame.size()));
      asio::write(sender, asio::buffer(frame.data(), n));
      left -= n;
    }
    sender.shutdown(tcp::socket::shutdown_send);
  });
  std::vector<char> frame(buffer_size + 36);
  // Woken once per frame, as the engine's reads are.
  const int low_water = static_cast<int>(frame.size());
  ::setsockopt(receiver.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water);
  asio::error_code ec;
  while (!ec)
    (void)asio::read(receiver, asio::buffer(frame), ec);
  writer.join();
  floor.tcp = mb_per_s(static_cast<double>(size), seconds(start));
  return floor;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Round {
  double transfer = 0, cpu_per_gb = 0, enc = 0, dec = 0, hash = 0, sha = 0;
  double gcm_ratio() const { return transfer / std::min(enc, dec); }
  double hash_ratio() const { return hash / sha; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? parse_size(argv[1]) : (std::uint64_t{1} << 30);
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string work_template = (base / "stream-bench-XXXXXX").string();
  if (::mkdtemp(work_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = work_template;
  work_folder = work;
  std::atexit(remove_work_folder);
  const fs::path file = work / "source.bin", into = work / "received";
  fs::create_directory(into);
  write_source(file, size);
  const char* threads_env = std::getenv("STREAM_BENCH_THREADS");
  const unsigned threads = threads_env ? static_cast<unsigned>(std::atoi(threads_env))
                                       : std::max(1u, std::thread::hardware_concurrency());
  const char* rounds_env = std::getenv("STREAM_BENCH_ROUNDS");
  const int rounds = std::max(1, rounds_env ? std::atoi(rounds_env) : 5);

  std::printf("file size %.0f MB (%llu bytes), %u worker threads, %d rounds\n",
              static_cast<double>(size) / 1e6, static_cast<unsigned long long>(size), threads,
              rounds);
  std::printf("%5s %10s %8s %10s %10s %8s %10s %10s %8s\n", "round", "transfer", "CPU s/GB",
              "GCM enc", "GCM dec", "ratio", "hash_file", "SHA-256", "ratio");

  // Each round measures the engine next to OpenSSL within a few seconds, so a slow spell of
  // the shared host lowers both figures of a ratio rather than one.
  std::vector<Round> results;
  long peak_above_idle_kib = 0;
  bool identical = true;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path received = into / file.filename();
    std::error_code ignored;
    fs::remove(received, ignored);

    const long idle_kib = status_kib("VmRSS");
    reset_peak_rss();
    Round r;
    const double cpu_before = cpu_seconds();
    const double transfer_s = transfer(file, into, threads);
    r.cpu_per_gb = (cpu_seconds() - cpu_before) / (static_cast<double>(size) / 1e9);
    peak_above_idle_kib = std::max(peak_above_idle_kib, status_kib("VmHWM") - idle_kib);
    r.transfer = mb_per_s(static_cast<double>(size), transfer_s);
    std::tie(r.enc, r.dec) = openssl_gcm(0.5);

    auto start = Clock::now();
    const auto source_digest = utils::hash_file(file);
    r.hash = mb_per_s(static_cast<double>(size), seconds(start));
    r.sha = openssl_sha256(0.5);
    const auto received_digest = utils::hash_file(received);
    identical = identical && source_digest && received_digest && *source_digest == *received_digest;

    std::printf("%5d %10.1f %8.2f %10.1f %10.1f %8.2f %10.1f %10.1f %8.2f\n", round, r.transfer,
                r.cpu_per_gb, r.enc, r.dec, r.gcm_ratio(), r.hash, r.sha, r.hash_ratio());
    results.push_back(r);
  }

  auto median_of = [&](auto field) {
    std::vector<double> values;
    for (const Round& r : results)
      values.push_back(field(r));
    return median(values);
  };
  auto best_of = [&](auto field) {
    double best = 0;
    for (const Round& r : results)
      best = std::max(best, field(r));
    return best;
  };
  // A slow spell of the host can hit the OpenSSL figure of one round and not its transfer, and
  // lift that round's ratio; the best of each figure over all rounds does not have that flaw.
  const double best_transfer = best_of([](const Round& r) { return r.transfer; });
  const double best_gcm = best_of([](const Round& r) { return std::min(r.enc, r.dec); });
  const double best_hash = best_of([](const Round& r) { return r.hash; });
  const double best_sha = best_of([](const Round& r) { return r.sha; });

  std::printf("\nreceived file SHA-256     %s\n", identical ? "identical" : "DIFFERENT");
  std::printf("%-25s %8s %8s\n", "", "median", "best");
  std::printf("%-25s %8.1f %8.1f MB/s\n", "transfer",
              median_of([](const Round& r) { return r.transfer; }), best_transfer);
  std::printf("%-25s %8.1f %8.1f MB/s  (the slower of encrypt and decrypt)\n",
              "OpenSSL AES-256-GCM",
              median_of([](const Round& r) { return std::min(r.enc, r.dec); }), best_gcm);
  std::printf("%-25s %8.2f %8.2f       (target >= 0.30)\n", "transfer / AES-GCM",
              median_of([](const Round& r) { return r.gcm_ratio(); }), best_transfer / best_gcm);
  std::printf("%-25s %8.2f %8s s/GB  (both ends, all threads)\n", "transfer CPU time",
              median_of([](const Round& r) { return r.cpu_per_gb; }), "");
  std::printf("%-25s %8.1f %8s MiB   (largest of the rounds; target <= 16)\n",
              "peak memory above idle", static_cast<double>(peak_above_idle_kib) / 1024.0, "");
  std::printf("%-25s %8.1f %8.1f MB/s\n", "hash_file",
              median_of([](const Round& r) { return r.hash; }), best_hash);
  std::printf("%-25s %8.1f %8.1f MB/s\n", "OpenSSL SHA-256",
              median_of([](const Round& r) { return r.sha; }), best_sha);
  std::printf("%-25s %8.2f %8.2f       (target >= 0.90)\n", "hash_file / SHA-256",
              median_of([](const Round& r) { return r.hash_ratio(); }), best_hash / best_sha);

  // The received file goes first, so the new file reuses memory the machine has already handed
  // out (pages touched for the first time cost several times more in a virtual machine).
  fs::remove(into / file.filename());
  const Floor floor = measure_floor(work, size);
  std::printf(
      "\nthe machine without the engine, 1,000,000-byte calls (not targets; together with the\n"
      "cipher on both ends, these bound what a transfer can reach here):\n");
  std::printf("new file written          %8.1f MB/s\n", floor.write);
  std::printf("file read                 %8.1f MB/s\n", floor.read);
  std::printf("loopback TCP, 2 threads   %8.1f MB/s\n", floor.tcp);

  return identical ? 0 : 1;
}
