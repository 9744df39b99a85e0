#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace skyloom::testing {

// Someone on the path between two Skyloom programs speaking the stream protocol: a TCP relay on
// 127.0.0.1 that takes one connection from the joining end, connects it to the hosting end's
// port, and forwards both ways. The clear handshake passes unchanged; after it, the frames of
// one direction are read whole (u32 length, then that many bytes) and one of them, frame k
// (counted from 0, the first sealed frame of that direction), is tampered with.
class FrameProxy {
 public:
  enum class Direction { ClientToHost, HostToClient };
  enum class Action {
    Reorder,   // frame k+1 goes before frame k
    Replay,    // frame k goes twice
    Drop,      // frame k never arrives
    Alter,     // one bit of frame k's ciphertext is flipped
    Truncate,  // both connections are closed right after frame k
  };

  // The clear handshake's bytes in each direction (steps 1, 3 and 5 from the client; 2, 4 and
  // 6 from the host, with the passwords alike).
  static constexpr std::size_t client_handshake_bytes = 8 + 8 + 64;
  static constexpr std::size_t host_handshake_bytes = 16 + 56 + 40;

  // Listens at once on a free port of 127.0.0.1; the joining end connects there.
  FrameProxy(std::uint16_t host_port, Direction direction, Action action, std::uint64_t frame);
  // Closes whatever is still open and waits for the relay to end.
  ~FrameProxy();
  FrameProxy(const FrameProxy&) = delete;
  FrameProxy& operator=(const FrameProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Whether frame k came by and the action was done (a stream of fewer frames leaves it
  // undone, and a test that relies on it says so).
  [[nodiscard]] bool applied() const { return applied_; }
  // Frames of the tampered direction that the relay read.
  [[nodiscard]] std::uint64_t frames_seen() const { return frames_seen_; }

 private:
  void relay();
  void forward_frames(int from, int to);
  void close_connections();

  std::uint16_t host_port_;
  Direction direction_;
  Action action_;
  std::uint64_t frame_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<int> connections_;  // under mutex_
  bool closing_ = false;          // under mutex_
  std::atomic<bool> applied_{false};
  std::atomic<std::uint64_t> frames_seen_{0};
  std::thread thread_;
};

}  // namespace skyloom::testing
