/*
 * Relays one loopback TCP connection on a background thread: it accepts a single client, dials the
 * host port, and runs two pumps, a plain byte copy for one direction and a frame parser that
 * tampers with the other. The constructor binds the listener and starts the thread. The destructor
 * shuts down the registered sockets and the listener so blocked calls return, joins the thread,
 * and then closes the descriptors. connections_ and closing_ are shared with close_connections
 * under mutex_, while applied_ and frames_seen_ are atomics a test may read as the relay runs.
 */
#include "support/frame_proxy.hpp"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skyloom::testing {

namespace {

// Larger than any frame a Skyloom program writes: past this the relay no longer reads frames
// but passes bytes on, so that a bug in the program cannot make it hold a huge buffer.
constexpr std::uint32_t longest_frame = 1u << 21;

// Loops until exactly n bytes have arrived, retrying on EINTR; an orderly end (recv 0) or an error
// gives false, possibly with part of the buffer already filled.
bool read_exact(int fd, std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, data, n, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error rather than a SIGPIPE that
    // would end the test process.
    const ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

// Passes everything on; an end or an error on one side reaches the other as the same.
void copy(int from, int to) {
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR)
      continue;
    // An orderly end becomes a half-close toward `to`, so the opposite direction can still finish.
    if (got == 0) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    // On an error either way both sockets are shut fully, which also wakes the opposite pump
    // blocked in recv.
    if (got < 0 || !write_all(to, buffer.data(), static_cast<std::size_t>(got))) {
      ::shutdown(from, SHUT_RDWR);
      ::shutdown(to, SHUT_RDWR);
      return;
    }
  }
}

// Binding port 0 lets the kernel choose a free port, read back through getsockname into `port`; a
// backlog of 1 suffices since one connection is accepted.
int listening_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("frame proxy: socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("frame proxy: cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

FrameProxy::FrameProxy(std::uint16_t host_port, Direction direction, Action action,
                       std::uint64_t frame)
    : host_port_(host_port), direction_(direction), action_(action), frame_(frame) {
  // The listener exists before the constructor returns, so a test may connect to port() at once.
  listener_ = listening_socket(port_);
  thread_ = std::thread([this] { relay(); });
}

FrameProxy::~FrameProxy() {
  close_connections();
  // Wakes an accept that is still waiting.
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before any close, since relay and its pumps use these descriptors until they return.
  thread_.join();
  ::close(listener_);
  for (const int fd : connections_)
    ::close(fd);
}

void FrameProxy::close_connections() {
  const std::lock_guard lock(mutex_);
  closing_ = true;
  for (const int fd : connections_)
    ::shutdown(fd, SHUT_RDWR);
}

void FrameProxy::relay() {
  // The destructor's shutdown of the listener makes a waiting accept fail, ending the relay here.
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return;
  const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    const std::lock_guard lock(mutex_);
    connections_.push_back(client);
    if (host >= 0)
      connections_.push_back(host);
    // Registering the sockets first lets the destructor shut and close them; when already closing,
    // or with no host socket, nothing is dialled.
    if (closing_ || host < 0)
      return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(host_port_);
  if (::connect(host, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  const bool client_to_host = direction_ == Direction::ClientToHost;
  // The reference captures stay valid because back is joined before relay returns.
  std::thread back([&] {
    if (client_to_host)
      copy(host, client);
    else
      forward_frames(host, client);
  });
  if (client_to_host)
    forward_frames(client, host);
  else
    copy(client, host);
  back.join();
}

void FrameProxy::forward_frames(int from, int to) {
  const auto fail = [&] {
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  };
  // The handshake goes on as it comes: each end waits for the other's answer between its
  // steps.
  std::size_t handshake =
      direction_ == Direction::ClientToHost ? client_handshake_bytes : host_handshake_bytes;
  std::vector<std::uint8_t> buffer(handshake);
  while (handshake > 0) {
    const ssize_t got = ::recv(from, buffer.data(), handshake, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || !write_all(to, buffer.data(), static_cast<std::size_t>(got)))
      return fail();
    handshake -= static_cast<std::size_t>(got);
  }

  std::optional<std::vector<std::uint8_t>> held;  // frame k, while reordering
  // k counts this direction's sealed frames from 0; length bytes 00 00 01 00 mean a 256-byte body
  // and a 260-byte frame.
  for (std::uint64_t k = 0;; ++k) {
    std::vector<std::uint8_t> frame(4);
    if (!read_exact(from, frame.data(), frame.size()))
      break;
    const std::uint32_t length = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                                 (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
    if (length > longest_frame) {
      // The 4 length bytes already read go first, so the copied stream stays byte-for-byte intact.
      if (!write_all(to, frame))
        return fail();
      return copy(from, to);
    }
    frame.resize(4 + length);
    if (!read_exact(from, frame.data() + 4, length))
      break;
    ++frames_seen_;
    bool sent = true;
    if (k == frame_) {
      switch (action_) {
        case Action::Reorder:
          // Frame k is held unsent; the next frame's branch sends it right after frame k+1.
          held = std::move(frame);
          continue;
        case Action::Replay:
          applied_ = true;
          sent = write_all(to, frame) && write_all(to, frame);
          break;
        case Action::Drop:
          applied_ = true;
          break;
        case Action::Alter:
          // A bit in the middle of the ciphertext, away from the length and the tag.
          frame[4 + (length - 16) / 2] ^= 0x01;
          applied_ = true;
          sent = write_all(to, frame);
          break;
        case Action::Truncate:
          sent = write_all(to, frame);
          applied_ = sent;
          // Shutting every registered socket also ends the opposite pump; applied_ tells whether
          // frame k's write got through.
          close_connections();
          return;
      }
    } else if (held) {
      // applied_ is set only when both frame k+1 and the held frame k were written.
      sent = write_all(to, frame) && write_all(to, *held);
      held.reset();
      applied_ = sent;
    } else {
      sent = write_all(to, frame);
    }
    if (!sent)
      return fail();
  }
  // The stream ended before frame k+1: frame k goes on in its place after all.
  if (held && !write_all(to, *held))
    return fail();
  ::shutdown(to, SHUT_WR);
}

}  // namespace skyloom::testing
