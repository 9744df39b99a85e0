// The file exchange's messages and waits alone, for COUNT files of SIZE bytes: no files are
// read or written, nothing is encrypted, both sides block in plain system calls. It is the
// floor under any implementation of the exchange on this machine: what two round trips per file
// cost here, whatever the program around them does.
//
// Usage: round_trips COUNT SIZE [PORT]   (prints the seconds taken; loopback, port 3292 default)
// Each file travels as one frame, as files up to one chunk (1,000,000 bytes) do.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t u64 = 8;
constexpr std::size_t overhead = 12 + 16;  // nonce and tag around each chunk

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void read_exact(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, 0);
    if (n <= 0)
      die("round_trips: recv");
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_all(int fd, std::vector<iovec> pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const ssize_t n = ::writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
    if (n < 0)
      die("round_trips: writev");
    auto left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len)
      left -= pieces[first++].iov_len;
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

void no_delay(int fd) {
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    die("round_trips: TCP_NODELAY");
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// As the receiving side: details in, candidate answer out, frame and end marker in,
// confirmation out, then the acknowledgement (which the sender sends with the next details).
void receive(std::uint16_t port, long count, std::size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    die("round_trips: connect");
  no_delay(fd);
  std::array<char, u64> value{};
  std::vector<char> name(64);
  std::vector<char> body(size + overhead);
  for (long i = 0; i < count; ++i) {
    if (i > 0)
      read_exact(fd, value.data(), u64);  // acknowledgement
    read_exact(fd, value.data(), u64);
    read_exact(fd, name.data(), 10);
    read_exact(fd, value.data(), u64);
    write_all(fd, {{value.data(), u64}});
    read_exact(fd, value.data(), u64);
    read_exact(fd, body.data(), body.size());
    read_exact(fd, value.data(), u64);  // end marker
    write_all(fd, {{value.data(), u64}});
  }
  read_exact(fd, value.data(), u64);
}

void send(int fd, long count, std::size_t size) {
  std::array<char, u64> value{};
  std::array<char, u64> answer{};
  std::array<char, 10> name{};
  std::vector<char> body(size + overhead);
  for (long i = 0; i < count; ++i) {
    std::vector<iovec> details{
        {value.data(), u64}, {name.data(), name.size()}, {value.data(), u64}};
    if (i > 0)
      details.insert(details.begin(), {value.data(), u64});  // the previous acknowledgement
    write_all(fd, details);
    read_exact(fd, answer.data(), u64);
    write_all(fd, {{value.data(), u64}, {body.data(), body.size()}, {value.data(), u64}});
    read_exact(fd, answer.data(), u64);
  }
  write_all(fd, {{value.data(), u64}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: round_trips COUNT SIZE [PORT]\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const auto size = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const auto port = static_cast<std::uint16_t>(argc > 3 ? std::atoi(argv[3]) : 3292);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = loopback(port);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    die("round_trips: listen");
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0)
    die("round_trips: fork");
  if (child == 0) {
    receive(port, count, size);
    std::_Exit(0);
  }
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0)
    die("round_trips: accept");
  no_delay(fd);
  send(fd, count, size);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "round_trips: the receiving side failed\n");
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  return 0;
}
