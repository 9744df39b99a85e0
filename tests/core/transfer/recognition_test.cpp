// How two Skyloom programs find each other, and how everything else still meets version 8: whole
// transfers of engines over real TCP on loopback, against a version 8 program written here, or
// against another engine through a relay that records every byte in both directions.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "stream/cipher.hpp"
#include "support/fake_control.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_side.hpp"
#include "support/wait.hpp"
#include "utils/hash_file.hpp"
#include "wire/session_keys.hpp"
#include "wire/wire.hpp"

namespace skyloom {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::FakeControl;
using testing::has_message;
using testing::read_file;
using testing::Side;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kPassword = "Secret42";
const std::string kContent = "hello";
const std::string kPasswordsDiffer = "the passwords on the two devices differ";

constexpr ConnectionLimits kQuick{.keepalive_idle = 1s,
                                  .keepalive_interval = 1s,
                                  .keepalive_probes = 2,
                                  .unanswered = 3s,
                                  .handshake = 3s};

std::string hex(std::uint64_t v) {
  char text[19];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// A request for a transfer of a.txt, or into `folder`, met directly on loopback.
TransferRequest request(bool sends, const fs::path& place, Peer peer, bool hosts,
                        std::uint16_t port, Protocol protocol = Protocol::Best,
                        std::string password = kPassword) {
  TransferRequest r;
  r.mode = sends ? Mode(Send{{place}}) : Mode(Receive{place});
  r.peer = peer;
  r.password = std::move(password);
  r.interface = {"lo", ""};
  r.port = port;
  r.limits = kQuick;
  r.direct = hosts ? PeerResource(Hosted{}) : PeerResource(Joined{"127.0.0.1"});
  r.listener_wait = 10s;
  r.protocol = protocol;
  return r;
}

tcp::socket connect_when_listening(asio::io_context& io, std::uint16_t port) {
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  for (int attempt = 0;; ++attempt) {
    tcp::socket socket(io);
    std::error_code ec;
    socket.connect(at, ec);
    if (!ec || attempt == 500)
      return socket;
    std::this_thread::sleep_for(10ms);
  }
}

// A program of version 8 and nothing else, on its own thread with blocking calls. It carries
// one file ("a.txt", "hello") in whichever direction, and notes what it read from Skyloom: each
// u64 in hex, the name, and each frame's plaintext.
struct Version8Program {
  tcp::socket& s;
  std::vector<std::string> heard;
  const wire::Key key = utils::sha256(kPassword).value();

  std::uint64_t get() {
    wire::U64Bytes b{};
    asio::read(s, asio::buffer(b));
    heard.push_back(hex(wire::decode_u64(b)));
    return wire::decode_u64(b);
  }
  void put(std::uint64_t v) { asio::write(s, asio::buffer(wire::encode_u64(v))); }

  // Version 8's handshake from either end; `sends` is this program's direction.
  void handshake(bool client, bool sends) {
    if (client) {
      put(8);
      if (get() > 8)
        get();  // a newer host's verdict
      put(sends ? 1 : 0);
      get();
    } else {
      get();
      put(8);
      get();
      put(1);
    }
  }

  void receive_one() {
    get();  // the count
    const auto length = get();
    std::string name(length, '\0');
    asio::read(s, asio::buffer(name));
    heard.push_back(name);
    get();  // the size
    put(0);
    Cipher cipher(key);
    for (;;) {
      const auto body_length = get();
      if (body_length == 0)
        break;
      Bytes body(body_length);
      asio::read(s, asio::buffer(body));
      const auto plain = cipher.open(body);
      heard.push_back(plain ? "frame:" + std::string(plain->begin(), plain->end()) : "bad frame");
    }
    put(1);
    get();  // the acknowledgement
  }

  void send_one() {
    put(1);
    put(5);
    asio::write(s, asio::buffer(std::string("a.txt")));
    put(kContent.size());
    get();  // whether it is there
    Cipher cipher(key);
    Bytes body(kContent.size() + Cipher::overhead);
    ASSERT_TRUE(cipher.seal(
        std::span(reinterpret_cast<const std::uint8_t*>(kContent.data()), kContent.size()), body));
    put(body.size());
    asio::write(s, asio::buffer(body));
    put(0);
    get();  // the confirmation
    put(1);
  }
};

class RecognitionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeControl> net_ = std::make_shared<FakeControl>();
  TempDir dir_;

  fs::path source() {
    const auto file = dir_ / "out" / "a.txt";
    fs::create_directories(file.parent_path());
    write_file(file, kContent);
    return file;
  }
  fs::path inbox() {
    fs::create_directories(dir_ / "in");
    return dir_ / "in";
  }
};

// Toward a peer chosen as Android, iOS, macOS or Windows, every byte Skyloom writes is version
// 8's, in both roles and both directions; toward Linux the only difference a version 8 program
// can see is the host's number N and its verdict V, which it reads as a newer host that accepts
// it. The transfer completes either way.
TEST_F(RecognitionTest, AVersion8ProgramSeesVersion8InEveryRole) {
  const std::vector<std::string> version8_host = {"8", "1"};
  const std::vector<std::string> skyloom_host = {hex(wire::stream_number),
                                                 hex(wire::stream_verdict), "1"};
  struct Case {
    Peer peer;
    Protocol protocol;
    bool offers;
  };
  const Case cases[] = {
      {Peer::Android, Protocol::Best, false}, {Peer::IOS, Protocol::Best, false},
      {Peer::Mac, Protocol::Best, false},     {Peer::Windows, Protocol::Best, false},
      {Peer::Linux, Protocol::Best, true},    {Peer::Linux, Protocol::Version8, false}};
  for (const auto& c : cases) {
    for (const bool skyloom_hosts : {true, false}) {
      for (const bool skyloom_sends : {true, false}) {
        SCOPED_TRACE(std::string(peer_names[static_cast<std::size_t>(c.peer)].first) +
                     (c.protocol == Protocol::Version8 ? " --protocol 8" : "") +
                     (skyloom_hosts ? " hosting" : " joining") +
                     (skyloom_sends ? " sending" : " receiving"));
        const TempDir place;
        const fs::path folder = place / "in";
        fs::create_directories(folder);
        const fs::path file = place / "a.txt";
        write_file(file, kContent);

        asio::io_context io;
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const std::uint16_t port =
            skyloom_hosts ? testing::free_port() : acceptor.local_endpoint().port();
        Side skyloom(net_);
        skyloom.start(request(skyloom_sends, skyloom_sends ? file : folder, c.peer, skyloom_hosts,
                              port, c.protocol));
        tcp::socket socket = skyloom_hosts ? connect_when_listening(io, port) : acceptor.accept();
        Version8Program program{socket, {}};
        program.handshake(skyloom_hosts, !skyloom_sends);
        if (skyloom_sends)
          program.receive_one();
        else
          program.send_one();
        ASSERT_TRUE(wait_until([&] { return skyloom.finished(); }));

        std::vector<std::string> expected;
        if (skyloom_hosts)
          expected = c.offers ? skyloom_host : version8_host;
        else
          expected = {"8", skyloom_sends ? "1" : "0"};
        if (skyloom_sends) {
          // The count, the name's length, the name, the size, the frame's length (5 + 28) and
          // plaintext, the end marker, the acknowledgement.
          for (const char* t : {"1", "5", "a.txt", "5", "21", "frame:hello", "0", "1"})
            expected.push_back(t);
        } else {
          for (const char* t : {"0", "1"})
            expected.push_back(t);
        }
        EXPECT_EQ(program.heard, expected);
        EXPECT_EQ(skyloom.last(), "Transfer complete");
        EXPECT_FALSE(has_message(*skyloom.ui, "Protocol: Skyloom stream"));
        if (!skyloom_sends) {
          EXPECT_EQ(read_file(folder / "a.txt"), kContent);
        }
      }
    }
  }
}

// Values that only look like Skyloom's are version 8's as they always were: a host that
// announces N with another verdict is a newer host that judged, and a client that answers N and
// V with 0 or 1 is a client of version 8.
TEST_F(RecognitionTest, HalfOfTheRecognitionIsVersion8) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> host_says;
    std::string line;  // the Skyloom client's last line
  };
  const std::string incompatible = "Error confirming version: Peer's version " +
                                   std::to_string(wire::stream_number) +
                                   " not compatible, please update Skyloom to the latest "
                                   "version on both devices.";
  const Case cases[] = {
      {"N then a verdict of 2", {wire::stream_number, 2}, ""},
      {"N then a verdict of 0", {wire::stream_number, 0}, incompatible},
      {"9 then V", {9, wire::stream_verdict}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Side skyloom(net_);
    skyloom.start(request(false, inbox(), Peer::Linux, false, acceptor.local_endpoint().port()));
    tcp::socket socket = acceptor.accept();
    Version8Program program{socket, {}};
    program.get();
    for (auto v : c.host_says)
      program.put(v);
    if (c.line.empty()) {
      // The client answers as version 8 does: its direction, 0.
      EXPECT_EQ(program.get(), 0u);
      program.put(1);
      program.put(0);  // no files
    }
    ASSERT_TRUE(wait_until([&] { return skyloom.finished(); }));
    EXPECT_EQ(skyloom.last(), c.line.empty() ? "Transfer complete" : c.line);
  }
}

// Copies both directions between a client and a host, keeping every byte.
class Relay {
 public:
  explicit Relay(std::uint16_t host_port)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        thread_([this, host_port] {
          try {
            tcp::socket client = acceptor_.accept();
            tcp::socket host = connect_when_listening(io_, host_port);
            std::thread up([&] { copy(client, host, to_host_); });
            copy(host, client, to_client_);
            up.join();
          } catch (const std::exception&) {
            // a side went away first: what was copied is kept
          }
        }) {}
  ~Relay() { thread_.join(); }

  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  [[nodiscard]] Bytes to_host() const { return take(to_host_); }
  [[nodiscard]] Bytes to_client() const { return take(to_client_); }

 private:
  void copy(tcp::socket& from, tcp::socket& to, Bytes& kept) {
    std::array<std::uint8_t, 65536> buffer{};
    std::error_code ec;
    for (;;) {
      const std::size_t n = from.read_some(asio::buffer(buffer), ec);
      if (ec)
        break;
      {
        std::lock_guard lock(mutex_);
        kept.insert(kept.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      asio::write(to, asio::buffer(buffer.data(), n), ec);
      if (ec)
        break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  }
  Bytes take(const Bytes& kept) const {
    std::lock_guard lock(mutex_);
    return kept;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  Bytes to_host_, to_client_;
  std::thread thread_;
};

Bytes u64s(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (auto v : values) {
    const auto b = wire::encode_u64(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

// Two Skyloom programs speak the stream protocol in both roles and both directions; when either
// keeps to version 8, the bytes are version 8's, as the handshake's captures have them.
TEST_F(RecognitionTest, TwoSkyloomsSpeakTheStreamUnlessOneKeepsToVersion8) {
  struct Case {
    bool client_sends;
    Protocol host, client;
  };
  const Case cases[] = {
      {true, Protocol::Best, Protocol::Best},
      {false, Protocol::Best, Protocol::Best},
      {true, Protocol::Version8, Protocol::Version8},
      {false, Protocol::Version8, Protocol::Version8},
      {true, Protocol::Version8, Protocol::Best},
      {false, Protocol::Best, Protocol::Version8},
  };
  for (const auto& c : cases) {
    const bool stream = c.host == Protocol::Best && c.client == Protocol::Best;
    SCOPED_TRACE(std::string(c.client_sends ? "client sends" : "client receives") +
                 (c.host == Protocol::Version8 ? ", host keeps to 8" : "") +
                 (c.client == Protocol::Version8 ? ", client keeps to 8" : ""));
    const TempDir place;
    const fs::path folder = place / "in";
    fs::create_directories(folder);
    const fs::path file = place / "a.txt";
    write_file(file, kContent);
    const std::uint16_t host_port = testing::free_port();
    Relay relay(host_port);
    Side host(net_), client(net_);
    host.start(request(!c.client_sends, c.client_sends ? folder : file, Peer::Linux, true,
                       host_port, c.host));
    client.start(request(c.client_sends, c.client_sends ? file : folder, Peer::Linux, false,
                         relay.port(), c.client));
    ASSERT_TRUE(wait_until([&] { return host.finished() && client.finished(); }));
    EXPECT_EQ(host.last(), "Transfer complete");
    EXPECT_EQ(client.last(), "Transfer complete");
    EXPECT_EQ(read_file(folder / "a.txt"), kContent);
    EXPECT_EQ(has_message(*host.ui, "Protocol: Skyloom stream"), stream);
    EXPECT_EQ(has_message(*client.ui, "Protocol: Skyloom stream"), stream);

    const Bytes to_host = relay.to_host();
    const Bytes to_client = relay.to_client();
    if (stream) {
      const auto m = c.client_sends ? wire::stream_mode_send : wire::stream_mode_receive;
      EXPECT_EQ(prefix(to_host, 16), u64s({8, m}));
      EXPECT_EQ(prefix(to_client, 24), u64s({wire::stream_number, wire::stream_verdict, 1}));
      // Step 6 accepts, and after it nothing of the file crosses in the clear.
      ASSERT_GE(to_client.size(), 24u + 48 + 8 + 32);
      EXPECT_EQ(Bytes(to_client.begin() + 72, to_client.begin() + 80), u64s({1}));
      const Bytes& files = c.client_sends ? to_host : to_client;
      for (const std::string& clear : {std::string("a.txt"), kContent}) {
        EXPECT_EQ(std::search(files.begin(), files.end(), clear.begin(), clear.end()), files.end())
            << clear;
      }
    } else {
      // Version 8's captures: version, version, direction, verdict, then the sender's count and
      // the file's details in the clear.
      Bytes details = u64s({1, 5});
      details.insert(details.end(), {'a', '.', 't', 'x', 't'});
      const Bytes size = u64s({5});
      details.insert(details.end(), size.begin(), size.end());
      Bytes client_side = u64s({8, c.client_sends ? 1u : 0u});
      // A host that offers is, to a client of version 8, a newer host that accepts it.
      Bytes host_side = c.host == Protocol::Best
                            ? u64s({wire::stream_number, wire::stream_verdict, 1})
                            : u64s({8, 1});
      (c.client_sends ? client_side : host_side)
          .insert((c.client_sends ? client_side : host_side).end(), details.begin(), details.end());
      EXPECT_EQ(prefix(to_host, client_side.size()), client_side);
      EXPECT_EQ(prefix(to_client, host_side.size()), host_side);
    }
  }
}

// With different passwords both ends say so during the handshake; the host turns the guest away
// and goes on waiting, and nothing appears on either disk.
TEST_F(RecognitionTest, DifferentPasswordsFailTheHandshakeOnBothEnds) {
  for (const bool client_sends : {true, false}) {
    SCOPED_TRACE(client_sends ? "client sends" : "client receives");
    const TempDir place;
    const fs::path folder = place / "in";
    fs::create_directories(folder);
    const fs::path file = place / "a.txt";
    write_file(file, kContent);
    const std::uint16_t port = testing::free_port();
    Side host(net_), client(net_);
    host.start(request(!client_sends, client_sends ? folder : file, Peer::Linux, true, port));
    client.start(request(client_sends, client_sends ? file : folder, Peer::Linux, false, port,
                         Protocol::Best, "Other123"));
    ASSERT_TRUE(wait_until([&] { return client.finished(); }));
    EXPECT_EQ(client.last(), "Error confirming password: " + kPasswordsDiffer);
    ASSERT_TRUE(wait_until([&] {
      return has_message(*host.ui, "Connection from 127.0.0.1 turned away: " + kPasswordsDiffer);
    }));
    EXPECT_EQ(host.last(), "Waiting for connection...");
    EXPECT_FALSE(host.finished());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(host.cancel(), "Transfer cancelled");
  }
}

// A client that follows the stream handshake without the password: it is refused before any
// name, size or answer crosses, and whatever it sends afterwards makes nothing appear.
TEST_F(RecognitionTest, AClientWithoutThePasswordLearnsNothingAndMakesNothing) {
  for (const bool guest_sends : {true, false}) {
    SCOPED_TRACE(guest_sends ? "guest claims to send" : "guest claims to receive");
    const TempDir place;
    fs::create_directories(place / "in");
    const fs::path file = place / "a.txt";
    write_file(file, kContent);
    const std::uint16_t port = testing::free_port();
    Side host(net_);
    host.start(request(!guest_sends, guest_sends ? place / "in" : file, Peer::Linux, true, port));
    asio::io_context io;
    tcp::socket socket = connect_when_listening(io, port);
    Version8Program guest{socket, {}};
    guest.put(8);
    guest.get();
    guest.get();
    guest.put(guest_sends ? wire::stream_mode_send : wire::stream_mode_receive);
    std::array<std::uint8_t, 8 + 16 + 32> step4{};
    asio::read(socket, asio::buffer(step4));
    // A nonce and a guessed proof.
    const Bytes guess(64, 0x5a);
    asio::write(socket, asio::buffer(guess));
    // Then, hoping, a file as version 8 would send it.
    if (guest_sends) {
      std::error_code ignored;
      asio::write(socket, asio::buffer(u64s({1, 5})), ignored);
      asio::write(socket, asio::buffer(std::string("x.txt")), ignored);
      asio::write(socket, asio::buffer(u64s({5})), ignored);
    }
    Bytes rest;
    std::error_code ec;
    std::array<std::uint8_t, 4096> buffer{};
    while (!ec) {
      const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      rest.insert(rest.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The refusal alone, then the end.
    EXPECT_EQ(rest, u64s({0}));
    ASSERT_TRUE(wait_until([&] {
      return has_message(*host.ui, "Connection from 127.0.0.1 turned away: " + kPasswordsDiffer);
    }));
    EXPECT_TRUE(fs::is_empty(place / "in"));
    EXPECT_FALSE(host.finished());
    EXPECT_EQ(host.cancel(), "Transfer cancelled");
  }
}

}  // namespace
}  // namespace skyloom
