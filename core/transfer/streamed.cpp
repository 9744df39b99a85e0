#include "transfer/streamed.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/async.hpp"
#include "runtime/deadline.hpp"
#include "stream/messages.hpp"
#include "stream/receive_path.hpp"
#include "stream/report.hpp"
#include "stream/wire_name.hpp"
#include "transfer/stream_receiver.hpp"
#include "transfer/tally.hpp"
#include "utils/fs.hpp"
#include "utils/hash_file.hpp"
#include "utils/readable.hpp"
#include "utils/unique_fd.hpp"

namespace skyloom::streamed {
namespace {

namespace fs = std::filesystem;
namespace report = stream_report;
using messages::AbortCause;
using messages::AnswerWhat;
using messages::breach;

// What a connection that ended before the transfer's last message is called, with how far the
// transfer got. The code says the other end closed it, for programs; the text is complete as
// it stands, so whoever makes it keeps it from being explained again.
Error cut_short_error(const std::string& how_far, bool mid_frame = false) {
  return Error{"the connection was cut short" +
                   std::string(mid_frame ? " in the middle of a frame" : "") +
                   ": the other device stopped" + how_far + " (connection closed)",
               ErrorKind::Peer, std::error_code(asio::error::eof)};
}

// One end of the connection, in sealed frames: what this side writes (one frame at a time,
// written without waiting wherever the kernel takes it) and what it reads (frames taken from
// the kernel in as few calls as it allows). One Deadline watches the peer's silence for the
// whole connection: every wait starts its allowance anew, and nothing costs a timer call per
// file.
class Link {
 public:
  Link(wire::Connection& connection, const wire::SessionKeys& keys, const ConnectionLimits& limits)
      : connection_(connection),
        sealer_(keys.send),
        opener_(keys.receive),
        deadline_(connection, limits.silence),
        in_(std::make_unique_for_overwrite<std::uint8_t[]>(in_capacity)) {}

  [[nodiscard]] Status ready() const {
    auto s = sealer_.ready();
    SKYLOOM_RETURN_IF_ERROR(s);
    return opener_.ready();
  }

  messages::FrameBuilder& out() { return out_; }
  [[nodiscard]] bool pending() const { return !pending_.empty(); }

  // Seals what out() holds, once the frame before it has gone.
  Status seal() {
    if (pending() || out_.empty())
      return {};
    auto sealed = out_.seal(sealer_);
    SKYLOOM_RETURN_IF_ERROR(sealed);
    pending_ = *sealed;
    return {};
  }

  // Writes what the kernel takes of the sealed frame, without waiting.
  Status push_now() {
    if (pending_.empty())
      return {};
    std::error_code ec;
    const asio::const_buffer piece(pending_.data(), pending_.size());
    const std::size_t n = wire::write_now(connection_, std::span(&piece, 1), ec);
    pending_ = pending_.subspan(n);
    if (n != 0)
      deadline_.heard();
    if (ec)
      return wire::connection_failure(ec);
    return {};
  }

  // Takes what the kernel holds from the peer, without waiting, as far as there is room. A
  // connection that failed is kept as broken() rather than reported at once: frames that
  // arrived before the failure (the peer's reason for stopping, say) are read first.
  Status pull_now() {
    compact();
    while (end_ < in_capacity) {
      const ssize_t n =
          ::recv(connection_.native_handle(), in_.get() + end_, in_capacity - end_, MSG_DONTWAIT);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        deadline_.heard();
        continue;
      }
      if (n == 0) {
        eof_ = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (!broken_) {
          broken_ =
              wire::connection_failure(std::error_code(errno, asio::error::get_system_category()))
                  .value();
        }
      }
      break;
    }
    return {};
  }

  // The failure of the connection found while reading, once every frame before it was taken.
  [[nodiscard]] Status broken() const {
    if (broken_)
      return tl::unexpected(*broken_);
    return {};
  }

  // The next whole frame, opened in place; nothing while it has not all arrived. It stays valid
  // until release().
  Result<std::optional<std::span<const std::uint8_t>>> next_frame() {
    release();
    const std::size_t have = end_ - begin_;
    if (have < wire::frame_header_size)
      return std::nullopt;
    const std::span<const std::uint8_t, 4> header(in_.get() + begin_, 4);
    auto length = wire::frame_length(header);
    SKYLOOM_RETURN_IF_ERROR(length);
    if (have < wire::frame_header_size + *length)
      return std::nullopt;
    auto opened =
        opener_.open(header, std::span(in_.get() + begin_ + wire::frame_header_size, *length));
    SKYLOOM_RETURN_IF_ERROR(opened);
    held_ = wire::frame_header_size + *length;
    return std::optional<std::span<const std::uint8_t>>(*opened);
  }

  void release() {
    begin_ += held_;
    held_ = 0;
    if (begin_ == end_)
      begin_ = end_ = 0;
  }

  [[nodiscard]] bool eof() const { return eof_; }
  [[nodiscard]] bool room_to_read() const { return held_ == 0 || end_ < in_capacity; }
  // Whether bytes of a frame have arrived but not all of it.
  [[nodiscard]] bool inside_frame() const { return end_ - begin_ - held_ != 0; }

  // Waits until the peer sends (`read`) or the kernel takes more (`write`). A peer silent for
  // `allowance` ends the wait, named after what was awaited.
  asio::awaitable<Status> wait(bool read, bool write, std::chrono::milliseconds allowance,
                               std::string_view awaited) {
    using namespace asio::experimental::awaitable_operators;
    deadline_.heard(allowance);
    if (read)
      mark_low_water();
    std::error_code ec;
    if (read && write) {
      auto raced =
          co_await (connection_.async_wait(wire::Connection::wait_read, as_tuple_awaitable) ||
                    connection_.async_wait(wire::Connection::wait_write, as_tuple_awaitable));
      ec = std::visit([](const auto& t) { return std::get<0>(t); }, raced);
    } else {
      auto [e] = co_await connection_.async_wait(
          read ? wire::Connection::wait_read : wire::Connection::wait_write, as_tuple_awaitable);
      ec = e;
    }
    co_await throw_if_aborted();
    if (deadline_.expired())
      co_return fail(wire::silence_text({allowance, awaited}), ErrorKind::Peer);
    if (ec)
      co_return wire::connection_failure(ec);
    co_return Status{};
  }

  // A turn for the runtime, so that a transfer the connection never makes wait can still be
  // cancelled and shares its thread.
  asio::awaitable<void> turn() {
    deadline_.heard();
    co_await yield_once();
  }

  // Tells the peer why this side stops. The frame under way is finished first, and messages
  // not yet sealed go before the abort. A peer that takes nothing within a moment is not waited
  // for: the abort is then lost, and the other side names the connection's end instead.
  void abort_now(AbortCause cause, std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + abort_patience;
    const auto push_within = [&] {
      for (;;) {
        if (!push_now())
          return false;
        if (!pending())
          return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return false;
        pollfd p{connection_.native_handle(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 && errno != EINTR)
          return false;
      }
    };
    if (!push_within())
      return;
    if (out_.room() < messages::FrameBuilder::abort_size(text))
      return;
    out_.abort(cause, text);
    if (!seal())
      return;
    if (!push_within())
      return;
    // The end of the stream follows the abort, and what the peer sent meanwhile is taken, so
    // closing the connection does not reset it before the peer has read why.
    (void)pull_now();
    (void)::shutdown(connection_.native_handle(), SHUT_WR);
  }

 private:
  // Inside a large frame, the socket counts as readable only once a good part of the rest has
  // arrived: a megabyte frame then wakes this side a few times rather than once per segment.
  // Between frames the mark is 1, as small messages must never wait for more.
  void mark_low_water() {
    std::size_t mark = 1;
    const std::size_t have = end_ - begin_ - held_;
    if (held_ == 0 && have >= wire::frame_header_size) {
      const std::span<const std::uint8_t, 4> header(in_.get() + begin_, 4);
      if (auto length = wire::frame_length(header)) {
        const std::size_t need = wire::frame_header_size + *length - have;
        if (need >= 64 * 1024)
          mark = std::min<std::size_t>(need, 256 * 1024);
      }
    }
    if (mark == low_water_)
      return;
    const int value = static_cast<int>(mark);
    if (::setsockopt(connection_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) ==
        0)
      low_water_ = mark;
  }

  // Moves a frame begun to the front when the rest of it would not fit behind it.
  void compact() {
    if (held_ != 0 || begin_ == 0)
      return;
    if (in_capacity - begin_ >= wire::frame_header_size + wire::max_frame_length)
      return;
    std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }

  static constexpr auto abort_patience = std::chrono::milliseconds(500);
  // Room for two whole frames: one taken and the next arriving behind it.
  static constexpr std::size_t in_capacity = 2 * (wire::frame_header_size + wire::max_frame_length);

  wire::Connection& connection_;
  wire::FrameSealer sealer_;
  wire::FrameOpener opener_;
  Deadline deadline_;
  messages::FrameBuilder out_;
  std::span<const std::uint8_t> pending_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t held_ = 0;
  bool eof_ = false;
  std::optional<Error> broken_;
  std::size_t low_water_ = 1;
};

// The text an abort carries, as the other device reads it: what this side calls the other
// device is, to the reader, this device.
std::string abort_text_of(const Error& error) {
  constexpr std::string_view other = "the other device ";
  if (error.message.starts_with(other))
    return "this device " + error.message.substr(other.size());
  return error.message;
}

// Why the task unwinds: a cancel (the engine's own waits say TaskAborted, asio's own
// operation_aborted), or a fault in the program.
AbortCause cause_of_exception() {
  try {
    throw;
  } catch (const TaskAborted&) {
    return AbortCause::cancelled;
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted)
      return AbortCause::cancelled;
  } catch (...) {
  }
  return AbortCause::other;
}

std::string_view abort_text(AbortCause cause) {
  return cause == AbortCause::cancelled ? "the transfer was cancelled" : "an internal error";
}

std::string display_name(const fs::path& path) {
  if (!path.has_filename() || path.filename() == "..")
    throw ProgrammingError("could not get filename from PathBuf");
  return utils::path_text(path.filename());
}

Result<std::size_t> read_at(const UniqueFd& file, std::span<std::uint8_t> buffer,
                            std::uint64_t at) {
  for (;;) {
    const ssize_t n = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return fail_errno(errno);
  }
}

// The sending end: announces files ahead of their contents, streams them back to back, and
// takes the receiver's answers and done messages whenever they are there.
class Sender {
 public:
  Sender(const Send& send, const wire::SessionKeys& keys, wire::Connection& connection, UI& ui,
         const ConnectionLimits& limits)
      : files_(send.files), ui_(ui), limits_(limits), link_(connection, keys, limits) {}

  asio::awaitable<Outcome> run();

 private:
  struct Outgoing {
    std::uint64_t index = 0;
    std::string name;
    std::uint64_t size = 0;
    std::optional<messages::Answer> answer;
  };

  asio::awaitable<Status> transfer();
  asio::awaitable<Status> send_file(Outgoing file);
  Status announce_more();
  // Makes room for `n` more bytes in the frame under construction.
  asio::awaitable<Status> room_for(std::size_t n);
  // Sends what is built; while the kernel's buffer is full, takes what the receiver sends.
  asio::awaitable<Status> flush();
  // Takes and handles whatever the receiver has sent, without waiting.
  Status take_incoming();
  Status on_message(const messages::Message& message);
  std::chrono::milliseconds allowance() const {
    return hashing_allowance(limits_, unanswered_bytes_);
  }
  // The error that ends the transfer: an abort the receiver sent before the connection failed
  // says more than the failure.
  Error named(Error error);
  // The connection ended before the receiver's last message.
  tl::unexpected<Error> cut_short() {
    cut_short_ = true;
    return tl::unexpected(cut_short_error(tally_->how_far()));
  }
  // Waits until the receiver sends more, and takes it.
  asio::awaitable<Status> await_incoming(std::string_view awaited);

  const std::vector<fs::path>& files_;
  UI& ui_;
  const ConnectionLimits& limits_;
  Link link_;
  fs::path prefix_;
  std::optional<Tally> tally_;
  std::optional<report::FileTally> current_;
  std::deque<Outgoing> window_;
  std::uint64_t announced_ = 0;
  std::uint64_t answered_ = 0;
  std::uint64_t over_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t unanswered_bytes_ = 0;
  bool cut_short_ = false;
  bool finish_sent_ = false;
  bool finished_ = false;
  std::optional<Error> aborted_;  // what the receiver said when it stopped
  // A file that could not be announced (it cannot be looked at, or its name cannot travel):
  // the files before it still go, and the transfer fails when its turn comes, as it would
  // have failed when opening it.
  struct Unannounced {
    Error error;
    std::optional<std::uint64_t> size;  // when it could be looked at
  };
  std::optional<Unannounced> unannounced_;
  // Each file's size, as looked at for the transfer's total; a file that could not be looked
  // at then is looked at again when it is announced.
  std::vector<std::optional<std::uint64_t>> sizes_;
  Status fail_unannounced();
};

Status Sender::on_message(const messages::Message& message) {
  if (finished_)
    return tl::unexpected(breach("a message after the end of the transfer"));
  if (const auto* answer = std::get_if<messages::Answer>(&message)) {
    if (answered_ >= announced_)
      return tl::unexpected(breach("an answer for a file never announced"));
    Outgoing& file = window_.at(answered_ - (announced_ - window_.size()));
    if (answer->what == AnswerWhat::part && (answer->length == 0 || answer->length > file.size)) {
      return tl::unexpected(breach("an offer to resume " + file.name + " at byte " +
                                   std::to_string(answer->length) + " of " +
                                   std::to_string(file.size)));
    }
    file.answer = *answer;
    unanswered_bytes_ -= file.size;
    ++answered_;
    return {};
  }
  if (std::holds_alternative<messages::Done>(message)) {
    if (done_ >= over_)
      return tl::unexpected(breach("a file done before it was over"));
    ++done_;
    return {};
  }
  if (std::holds_alternative<messages::Finished>(message)) {
    if (!finish_sent_ || done_ != files_.size())
      return tl::unexpected(breach("the end of the transfer before its files were done"));
    finished_ = true;
    return {};
  }
  if (const auto* abort = std::get_if<messages::Abort>(&message)) {
    aborted_ = messages::abort_error(*abort, tally_->how_far());
    return tl::unexpected(*aborted_);
  }
  return tl::unexpected(breach("a message only a sender sends"));
}

Status Sender::take_incoming() {
  for (;;) {
    auto pulled = link_.pull_now();
    SKYLOOM_RETURN_IF_ERROR(pulled);
    bool any = false;
    for (;;) {
      auto frame = link_.next_frame();
      SKYLOOM_RETURN_IF_ERROR(frame);
      if (!*frame)
        break;
      any = true;
      messages::Reader reader(**frame, messages::Reading::receiver_messages);
      while (!reader.empty()) {
        auto message = reader.next();
        SKYLOOM_RETURN_IF_ERROR(message);
        auto handled = on_message(*message);
        SKYLOOM_RETURN_IF_ERROR(handled);
      }
    }
    link_.release();
    if (!any || link_.eof())
      return link_.broken();
  }
}

Error Sender::named(Error error) {
  if (aborted_)
    return *aborted_;
  // The receiver may have said why before its end of the connection went.
  if (error.kind == ErrorKind::Peer && !link_.eof()) {
    (void)take_incoming();
    if (aborted_)
      return *aborted_;
  }
  return error;
}

asio::awaitable<Status> Sender::flush() {
  auto sealed = link_.seal();
  SKYLOOM_CO_RETURN_IF_ERROR(sealed);
  bool waited = false;
  for (;;) {
    auto pushed = link_.push_now();
    SKYLOOM_CO_RETURN_IF_ERROR(pushed);
    auto taken = take_incoming();
    SKYLOOM_CO_RETURN_IF_ERROR(taken);
    if (!link_.pending())
      break;
    if (link_.eof())
      co_return cut_short();
    auto w = co_await link_.wait(link_.room_to_read(), true, allowance(),
                                 "the data sent waited to be taken in");
    SKYLOOM_CO_RETURN_IF_ERROR(w);
    waited = true;
  }
  if (!waited)
    co_await link_.turn();
  co_return Status{};
}

asio::awaitable<Status> Sender::room_for(std::size_t n) {
  if (link_.out().room() >= n)
    co_return Status{};
  co_return co_await flush();
}

Status Sender::announce_more() {
  while (!unannounced_ && announced_ < files_.size() && announced_ - over_ < file_window) {
    const fs::path& path = files_[announced_];
    std::optional<std::uint64_t> size = sizes_[announced_];
    if (!size) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        unannounced_ = Unannounced{fail_errno(errno).value(), std::nullopt};
        return {};
      }
      size = static_cast<std::uint64_t>(st.st_size);
    }
    auto name = wire_name::from_path(path, prefix_);
    if (name && (name->empty() || name->size() > messages::max_name_length)) {
      name = fail("the name " + *name + " cannot travel: it must be 1 to 4096 bytes",
                  ErrorKind::Invalid);
    }
    if (!name) {
      unannounced_ = Unannounced{name.error(), *size};
      return {};
    }
    // Announcements wait for room: they are never worth a flush of their own.
    if (link_.out().room() < messages::FrameBuilder::file_size(name->size()))
      return {};
    Outgoing file{announced_, std::move(*name), *size, {}};
    link_.out().file(file.size, file.name);
    unanswered_bytes_ += file.size;
    window_.push_back(std::move(file));
    ++announced_;
  }
  return {};
}

asio::awaitable<Status> Sender::send_file(Outgoing file) {
  const fs::path& path = files_[file.index];
  const std::uint64_t n = files_.size();
  ui_.output(separator);
  ui_.output("Sending file " + std::to_string(file.index + 1) + " of " + std::to_string(n) +
             ". Filename: " + display_name(path));
  current_ = tally_->file(file.index);
  report::FileTally& tally = *current_;
  tally.name = file.name;
  const auto start = report::Clock::now();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    co_return fail_errno(errno);
  ui_.output("File size: " + utils::make_size_readable(file.size));
  const messages::Answer& answer = *file.answer;
  std::uint64_t offset = 0;
  if (answer.what == AnswerWhat::same_size) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      co_return fail_errno(errno);
    if (static_cast<std::uint64_t>(st.st_size) == file.size) {
      // The whole file, as the receiver hashed its own: one that grew meanwhile differs.
      auto digest = utils::hash_open_file(fd.get());
      SKYLOOM_CO_RETURN_IF_ERROR(digest);
      if (*digest == answer.digest) {
        tally.start(ui_, file.name, utils::path_text(path), file.size);
        auto room = co_await room_for(1);
        SKYLOOM_CO_RETURN_IF_ERROR(room);
        link_.out().skip();
        ui_.output("Recipient already has this file, skipping.");
        tally_->ended(tally, FileResult::Skipped);
        current_.reset();
        ++over_;
        co_return Status{};
      }
    }
  } else if (answer.what == AnswerWhat::part) {
    auto digest = utils::hash_prefix(fd.get(), answer.length);
    SKYLOOM_CO_RETURN_IF_ERROR(digest);
    if (*digest && **digest == answer.digest)
      offset = answer.length;
  }
  tally.start(ui_, file.name, utils::path_text(path), file.size, offset);
  auto room = co_await room_for(messages::begin_size);
  SKYLOOM_CO_RETURN_IF_ERROR(room);
  link_.out().begin(offset);
  if (offset != 0) {
    ui_.output("Resuming " + file.name + " at " +
               std::to_string(report::percent(file.size, file.size - offset)) + " %");
  }
  ui_.show_progress_bar();

  // Straight from the file into the frame, where it is sealed in place.
  std::uint64_t at = offset;
  bool hit_eof = false;
  // The last read asks for one byte more than is left: a file that grew says so in the same
  // call, and a small file costs one read.
  std::optional<bool> grew;
  while (at < file.size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size - at, wire::chunk_size));
    const bool last = want == file.size - at;
    const std::size_t ask = last ? want + 1 : want;
    auto r = co_await room_for(messages::data_header_size + ask);
    SKYLOOM_CO_RETURN_IF_ERROR(r);
    const auto slot = link_.out().data_room(ask);
    const auto got = read_at(fd, slot, at);
    SKYLOOM_CO_RETURN_IF_ERROR(got);
    if (*got == 0) {
      ui_.output("Hit EOF");
      hit_eof = true;
      break;
    }
    const std::size_t taken = std::min(*got, want);
    if (last && *got > want)
      grew = true;
    link_.out().commit_data(taken);
    at += taken;
    ui_.update_progress_bar(report::percent(file.size, file.size - at));
    tally.advance(ui_, taken);
  }
  auto how = messages::EndHow::whole;
  if (hit_eof) {
    how = messages::EndHow::shrank;
  } else if (grew) {
    how = messages::EndHow::grew;
  } else if (at == offset) {
    // Nothing was read, so nothing asked for more: a file announced empty (or left whole by an
    // earlier transfer) is looked at once more.
    std::uint8_t byte = 0;
    const auto more = read_at(fd, std::span(&byte, 1), at);
    SKYLOOM_CO_RETURN_IF_ERROR(more);
    if (*more != 0)
      how = messages::EndHow::grew;
  }
  auto r = co_await room_for(messages::end_size);
  SKYLOOM_CO_RETURN_IF_ERROR(r);
  link_.out().end(how, at);
  ui_.update_progress_bar(100);
  if (how == messages::EndHow::shrank) {
    ui_.output("File " + file.name + " was sent incomplete: it shrank while it was sent, " +
               std::to_string(at) + " of " + std::to_string(file.size) + " bytes went out.");
  } else if (how == messages::EndHow::grew) {
    ui_.output("File " + file.name +
               " was sent incomplete: it grew while it was sent, only its first " +
               std::to_string(file.size) + " bytes went out.");
  }
  const double elapsed = report::seconds_since(start);
  ui_.output("Sending took " + utils::format_time(elapsed));
  ui_.output(report::speed_line(at - offset, elapsed));
  tally_->ended(tally, how == messages::EndHow::whole ? FileResult::Sent : FileResult::Incomplete);
  current_.reset();
  ++over_;
  co_return Status{};
}

Status Sender::fail_unannounced() {
  const fs::path& path = files_[announced_];
  ui_.output(separator);
  ui_.output("Sending file " + std::to_string(announced_ + 1) + " of " +
             std::to_string(files_.size()) + ". Filename: " + display_name(path));
  current_ = tally_->file(announced_);
  current_->name = display_name(path);
  if (unannounced_->size)
    ui_.output("File size: " + utils::make_size_readable(*unannounced_->size));
  return tl::unexpected(unannounced_->error);
}

asio::awaitable<Status> Sender::transfer() {
  auto ready = link_.ready();
  SKYLOOM_CO_RETURN_IF_ERROR(ready);
  for (;;) {
    auto announced = announce_more();
    SKYLOOM_CO_RETURN_IF_ERROR(announced);
    if (window_.empty()) {
      if (unannounced_)
        co_return fail_unannounced();
      if (announced_ == files_.size())
        break;
      // The frame had no room left for the next announcement.
      auto f = co_await flush();
      SKYLOOM_CO_RETURN_IF_ERROR(f);
      continue;
    }
    // Waits only when the next file's answer has not come: what is built goes out first.
    while (!window_.front().answer) {
      auto f = co_await flush();
      SKYLOOM_CO_RETURN_IF_ERROR(f);
      if (window_.front().answer)
        break;
      auto taken = co_await await_incoming("its answer whether it holds the file was expected");
      SKYLOOM_CO_RETURN_IF_ERROR(taken);
    }
    Outgoing file = std::move(window_.front());
    window_.pop_front();
    auto sent = co_await send_file(std::move(file));
    SKYLOOM_CO_RETURN_IF_ERROR(sent);
  }
  auto room = co_await room_for(1);
  SKYLOOM_CO_RETURN_IF_ERROR(room);
  link_.out().finish();
  finish_sent_ = true;
  auto f = co_await flush();
  SKYLOOM_CO_RETURN_IF_ERROR(f);
  while (!finished_) {
    auto taken = co_await await_incoming("its confirmation of the last files was expected");
    SKYLOOM_CO_RETURN_IF_ERROR(taken);
  }
  co_return Status{};
}

asio::awaitable<Status> Sender::await_incoming(std::string_view awaited) {
  if (link_.eof())
    co_return cut_short();
  auto w = co_await link_.wait(true, false, allowance(), awaited);
  SKYLOOM_CO_RETURN_IF_ERROR(w);
  co_return take_incoming();
}

asio::awaitable<Outcome> Sender::run() {
  prefix_ = wire_name::compute_prefix(files_);
  std::uint64_t total = 0;
  sizes_.reserve(files_.size());
  for (const fs::path& file : files_) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      total += static_cast<std::uint64_t>(st.st_size);
      sizes_.push_back(static_cast<std::uint64_t>(st.st_size));
    } else {
      sizes_.push_back(std::nullopt);
    }
  }
  tally_.emplace(ui_, Role::Send, files_.size(), total);
  Status status;
  try {
    // The total travels in the transfer's first message, which transfer() writes first.
    link_.out().transfer({files_.size(), total});
    status = co_await transfer();
  } catch (...) {
    const AbortCause cause = cause_of_exception();
    link_.abort_now(cause, abort_text(cause));
    throw;
  }
  if (status)
    co_return tally_->final_line("sent incomplete");
  Error error = named(std::move(status.error()));
  if (!aborted_ && !(error.kind == ErrorKind::Peer && error.code))
    link_.abort_now(AbortCause::other, abort_text_of(error));
  if (current_)
    tally_->ended(*current_, FileResult::Failed);
  co_return tally_->failure("Error sending file: ", error, !cut_short_);
}

// The receiving end: one task that reads frames, hands them to the StreamReceiver in order,
// and sends what it queues without waiting, unless too much is queued.
asio::awaitable<Outcome> receive_all(const Receive& receive, const wire::SessionKeys& keys,
                                     wire::Connection& connection, UI& ui,
                                     const ConnectionLimits& limits) {
  Link link(connection, keys, limits);
  if (auto ready = link.ready(); !ready)
    co_return failure(ui, "Error receiving file: ", ready.error());
  auto opened = receiving::ReceiveFolder::open(receive.folder);
  if (!opened) {
    link.abort_now(AbortCause::storage, opened.error().message);
    co_return failure(ui, "Error receiving file: ", opened.error());
  }
  StreamReceiver receiver(*opened, ui);

  // Moves the queued messages into the next frame and writes what the kernel takes.
  const auto send_queued = [&]() -> Status {
    auto& queued = receiver.outbox();
    if (!link.pending() && !queued.empty()) {
      link.out().raw(queued);
      queued.clear();
      auto sealed = link.seal();
      SKYLOOM_RETURN_IF_ERROR(sealed);
    }
    return link.push_now();
  };
  const auto awaited = [&] {
    if (!receiver.started())
      return "the transfer's start was expected";
    return receiver.file_under_way() ? "the file's data was expected" : "a file was expected";
  };
  const auto allowance = [&] {
    return hashing_allowance(limits, receiver.bytes_the_sender_may_hash());
  };
  // Sends everything queued, waiting for the kernel as long as it takes.
  const auto send_all = [&]() -> asio::awaitable<Status> {
    for (;;) {
      auto s = send_queued();
      SKYLOOM_CO_RETURN_IF_ERROR(s);
      if (!link.pending() && receiver.outbox().empty())
        co_return Status{};
      auto w = co_await link.wait(false, true, limits.silence, "it took in the answers");
      SKYLOOM_CO_RETURN_IF_ERROR(w);
    }
  };

  bool cut_short = false;  // the connection ended before the sender's last message
  const auto exchange = [&]() -> asio::awaitable<Status> {
    for (;;) {
      auto frame = link.next_frame();
      SKYLOOM_CO_RETURN_IF_ERROR(frame);
      if (!*frame) {
        auto s = send_queued();
        SKYLOOM_CO_RETURN_IF_ERROR(s);
        auto pulled = link.pull_now();
        SKYLOOM_CO_RETURN_IF_ERROR(pulled);
        auto again = link.next_frame();
        SKYLOOM_CO_RETURN_IF_ERROR(again);
        if (!*again) {
          auto broken = link.broken();
          SKYLOOM_CO_RETURN_IF_ERROR(broken);
          if (link.eof()) {
            cut_short = true;
            co_return tl::unexpected(cut_short_error(receiver.how_far(), link.inside_frame()));
          }
          auto w = co_await link.wait(true, link.pending(), allowance(), awaited());
          SKYLOOM_CO_RETURN_IF_ERROR(w);
          continue;
        }
        frame = std::move(again);
      }
      receiver.take(**frame);
      for (;;) {
        auto handled = receiver.handle();
        if (!handled) {
          co_return tl::unexpected(std::move(handled.error()));
        }
        if (*handled)
          break;
        auto sent = co_await send_all();
        SKYLOOM_CO_RETURN_IF_ERROR(sent);
      }
      link.release();
      if (receiver.finished()) {
        auto sent = co_await send_all();
        SKYLOOM_CO_RETURN_IF_ERROR(sent);
        co_return Status{};
      }
      // Large frames: a turn for the runtime after each, as the sender gives one.
      co_await link.turn();
    }
  };

  Status status;
  try {
    status = co_await exchange();
  } catch (...) {
    const AbortCause cause = cause_of_exception();
    link.abort_now(cause, abort_text(cause));
    if (!receiver.kept_part().empty())
      ui.output("The incomplete data is kept as " + receiver.kept_part());
    throw;
  }
  if (status)
    co_return receiver.outcome();
  const Error& error = status.error();
  if (!receiver.stopped_by_sender() && !(error.kind == ErrorKind::Peer && error.code))
    // What this device could not do with the received data on its own disk is the storage
    // cause; everything else is named as it stands.
    link.abort_now(error.kind == ErrorKind::Io ? AbortCause::storage : AbortCause::other,
                   abort_text_of(error));
  co_return receiver.failure(error, !cut_short);
}

}  // namespace

asio::awaitable<Outcome> send_files(const Send& send, const wire::SessionKeys& keys,
                                    wire::Connection& connection, UI& ui,
                                    const ConnectionLimits& limits) {
  auto sender = std::make_unique<Sender>(send, keys, connection, ui, limits);
  co_return co_await sender->run();
}

asio::awaitable<Outcome> receive_files(const Receive& receive, const wire::SessionKeys& keys,
                                       wire::Connection& connection, UI& ui,
                                       const ConnectionLimits& limits) {
  co_return co_await receive_all(receive, keys, connection, ui, limits);
}

}  // namespace skyloom::streamed
