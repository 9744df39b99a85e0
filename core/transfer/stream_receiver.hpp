#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"
#include "base/limits.hpp"
#include "base/ui.hpp"
#include "stream/messages.hpp"
#include "stream/receive_path.hpp"
#include "stream/report.hpp"
#include "stream/wire_name.hpp"
#include "transfer/tally.hpp"

// The receiving end of the stream protocol's file stream, apart from the connection: it takes
// each frame's plaintext in order, does what its messages ask in the receive folder, and
// queues its own messages (answers, done, finished) for the connection to carry. Every rule of
// the protocol the sender could break is checked here; a breach is an error (ErrorKind::Peer)
// and nothing incomplete gets its final name.
namespace skyloom::streamed {

// At most this many announced files may be not yet over.
inline constexpr std::size_t file_window = 1024;

class StreamReceiver {
 public:
  StreamReceiver(const receiving::ReceiveFolder& folder, UI& ui);
  ~StreamReceiver();
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;

  // The next frame's plaintext, which must stay in place until handle() has taken all of it.
  void take(std::span<const std::uint8_t> plaintext);
  // Handles the messages of the frame taken. Gives false when it stopped early because enough
  // of its own messages are queued (send them, then call again), true once the frame is done.
  [[nodiscard]] Result<bool> handle();

  // The plaintext of the messages to send, in order; the caller empties it as they go out.
  [[nodiscard]] std::vector<std::uint8_t>& outbox() { return outbox_; }

  [[nodiscard]] bool finished() const { return finished_; }
  // Whether the sender stopped the transfer with an abort of its own (nothing to tell it then).
  [[nodiscard]] bool stopped_by_sender() const { return stopped_by_sender_; }
  [[nodiscard]] bool started() const { return tally_.has_value(); }
  // The transfer's last line, once finished.
  [[nodiscard]] Outcome outcome() const;
  // How a failure ends the transfer: the line, with how far it got (the file under way counts
  // as failed).
  [[nodiscard]] Outcome failure(const Error& error, bool explain = true);
  // " after 1 of 3 files", or nothing before the transfer's start.
  [[nodiscard]] std::string how_far() const { return tally_ ? tally_->how_far() : std::string(); }
  // Where the data of the file under way stays when the transfer stops now, relative to the
  // receive folder; empty when none.
  [[nodiscard]] const std::string& kept_part() const { return kept_part_; }

  // The silence to allow the sender while waiting for its next frame: more while it may be
  // hashing files this side offered it a digest for.
  [[nodiscard]] std::uint64_t bytes_the_sender_may_hash() const { return may_hash_; }
  [[nodiscard]] bool file_under_way() const { return current_ != nullptr; }

  // The outbox grows past this between two sends only by one message.
  static constexpr std::size_t outbox_bound = 256 * 1024;

 private:
  struct Announced {
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::string name;  // as it travels
    wire_name::ReceivePath path;
    std::string folder_key;
    messages::AnswerWhat answer = messages::AnswerWhat::nothing;
    std::uint64_t offered = 0;  // the ".part" bytes offered to resume from
    std::string resume_name;    // the final name whose ".part" holds them
    dev_t dev = 0;
    ino_t ino = 0;
    bool absent = false;  // nothing stood under its name or ".part" name when it was answered
  };
  struct Current;

  Status on_message(const messages::Message& message);
  Status on_transfer(const messages::Transfer& m);
  Status on_file(const messages::File& m);
  Status on_begin(const messages::Begin& m);
  Status on_data(const messages::Data& m);
  Status on_end(const messages::End& m);
  Status on_skip();
  Status on_finish();

  Result<messages::Answer> answer_for(Announced& file);
  Result<std::shared_ptr<UniqueFd>> folder_of(const Announced& file, bool create);
  void start_lines(const Announced& file, stream_report::FileTally& tally);
  void queue_done(messages::DoneHow how, std::uint64_t bytes);
  // Whether the rest of the frame holds the file begun up to its end.
  [[nodiscard]] bool whole_in_frame() const;

  const receiving::ReceiveFolder& folder_;
  UI& ui_;
  std::optional<messages::Reader> reader_;
  std::vector<std::uint8_t> outbox_;
  std::optional<Tally> tally_;
  std::uint64_t files_ = 0;
  std::uint64_t announced_ = 0;
  std::uint64_t over_ = 0;
  std::deque<Announced> window_;
  std::unique_ptr<Current> current_;
  std::string kept_part_;
  std::uint64_t may_hash_ = 0;
  bool finished_ = false;
  bool stopped_by_sender_ = false;
  // Whether a file without a name can be given one here (through /proc/self/fd).
  bool unnamed_files_ = false;
  // The folder of the last file, held open: files of one folder come one after another.
  std::string cached_key_;
  std::shared_ptr<UniqueFd> cached_folder_;
};

}  // namespace skyloom::streamed
