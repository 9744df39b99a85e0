/*
 * Runs the receiving side of the stream protocol over one frame's plaintext at a time. take() sets
 * up a Reader over the frame, and handle() pulls the sender's messages through on_message to one
 * handler each, pausing when the outbox is full. Each announced file waits in window_ with the
 * answer this side queued for it, until a Begin moves the oldest into current_, Data writes to it
 * and End names it. Skip and End mark a file as over, which frees a slot in the window.
 * kept_part_, may_hash_ and the cached folder are shared across these steps, and failure() settles
 * a file left under way.
 */
#include "transfer/stream_receiver.hpp"

#include <cerrno>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/fs.hpp"
#include "utils/hash_file.hpp"
#include "utils/readable.hpp"
#include "utils/utf8.hpp"

namespace skyloom::streamed {
namespace {

namespace report = stream_report;
using messages::AnswerWhat;
using messages::breach;
using messages::DoneHow;

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) {
  out.push_back(v);
}

// Appends v in wire::encode_u64's encoding; with put_u8 this builds each queued message as a type
// byte followed by its fields.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  const auto bytes = wire::encode_u64(v);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Gives a file made without a name (O_TMPFILE) the free name `name` settles on, or that name's
// ".part" name; a name taken meanwhile moves on, and nothing is ever replaced.
Status link_unnamed(const UniqueFd& folder, const UniqueFd& file, receiving::FreeName& name,
                    bool as_part, std::string& linked) {
  // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW links the open file's inode itself, which is
  // how a file made with O_TMPFILE gets a name.
  const std::string source = "/proc/self/fd/" + std::to_string(file.get());
  // Each EEXIST moves `name` to its next candidate; the loop ends only on success, a name over
  // name_limit, or any other error.
  for (;;) {
    std::string target = as_part ? receiving::part_name(name.name()) : name.name();
    // The limit is checked on the whole target, so the ".part" suffix counts toward it.
    if (target.size() > receiving::name_limit)
      return fail_errno(ENAMETOOLONG);
    // linkat never replaces an existing entry, so a taken name shows up as EEXIST rather than
    // being overwritten.
    if (::linkat(AT_FDCWD, source.c_str(), folder.get(), target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = std::move(target);
      return {};
    }
    if (errno != EEXIST)
      return fail_errno(errno);
    name.next();
  }
}

}  // namespace

// The file whose contents arrive now.
struct StreamReceiver::Current {
  Announced file;
  // Shared with cached_folder_, so this folder stays open even after the cache moves on to another
  // folder.
  std::shared_ptr<UniqueFd> folder;
  receiving::FreeName name;
  // Its name stays empty while the file is open without a name (O_TMPFILE) and has not been linked
  // yet.
  receiving::PartFile part;
  std::string folders;  // its folders below the receive folder, each with "/"
  // offset is the byte the file began at (non-zero only when resumed); received counts only the
  // bytes written in this run, so offset + received is the next byte expected.
  std::uint64_t offset = 0;
  std::uint64_t received = 0;
  report::FileTally tally;
  report::Clock::time_point start = report::Clock::now();

  // `folder` is declared before `name`, so it is already set when FreeName is built from *folder.
  // `absent` passes FoundAbsent, so a name seen free when the file was answered is taken without
  // another look.
  Current(Announced f, std::shared_ptr<UniqueFd> parent, std::string final_name, bool absent)
      : file(std::move(f)),
        folder(std::move(parent)),
        name(absent ? receiving::FreeName(*folder, std::move(final_name),
                                          receiving::FreeName::FoundAbsent{})
                    : receiving::FreeName(*folder, std::move(final_name))) {}
};

// Naming a file made without a name goes through /proc/self/fd, so O_TMPFILE is used only when
// that folder can be searched.
StreamReceiver::StreamReceiver(const receiving::ReceiveFolder& folder, UI& ui)
    : folder_(folder), ui_(ui), unnamed_files_(::access("/proc/self/fd", X_OK) == 0) {}

bool StreamReceiver::whole_in_frame() const {
  // Reads ahead on a copy of the reader, so nothing is consumed. For example, Data, Data, End
  // gives true, while Data then Begin, a malformed message, or the end of the frame gives false.
  messages::Reader ahead = *reader_;
  while (!ahead.empty()) {
    auto next = ahead.next();
    if (!next)
      return false;
    if (std::holds_alternative<messages::End>(*next))
      return true;
    if (!std::holds_alternative<messages::Data>(*next))
      return false;
  }
  return false;
}

StreamReceiver::~StreamReceiver() = default;

void StreamReceiver::take(std::span<const std::uint8_t> plaintext) {
  // Replaces any earlier reader; the plaintext is viewed, not copied.
  reader_.emplace(plaintext, messages::Reading::sender_messages);
}

Result<bool> StreamReceiver::handle() {
  // With no frame taken there is nothing to do, so the frame counts as done.
  if (!reader_)
    return true;
  while (!reader_->empty()) {
    // The bound is checked before each message and each message queues at most one message of its
    // own, so the outbox passes the bound by at most one message. On false, reader_ keeps its
    // place and the next call resumes there.
    if (outbox_.size() >= outbox_bound)
      return false;
    auto message = reader_->next();
    SKYLOOM_RETURN_IF_ERROR(message);
    auto handled = on_message(*message);
    SKYLOOM_RETURN_IF_ERROR(handled);
  }
  reader_.reset();
  return true;
}

Status StreamReceiver::on_message(const messages::Message& message) {
  if (finished_)
    return tl::unexpected(breach("a message after the end of the transfer"));
  // Before the Transfer message only an Abort is accepted, because every other handler relies on
  // tally_.
  if (!tally_ && !std::holds_alternative<messages::Transfer>(message) &&
      !std::holds_alternative<messages::Abort>(message)) {
    return tl::unexpected(breach("files before the transfer's start"));
  }
  return std::visit(
      [this](const auto& m) -> Status {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, messages::Transfer>) {
          return on_transfer(m);
        } else if constexpr (std::is_same_v<T, messages::File>) {
          return on_file(m);
        } else if constexpr (std::is_same_v<T, messages::Begin>) {
          return on_begin(m);
        } else if constexpr (std::is_same_v<T, messages::Data>) {
          return on_data(m);
        } else if constexpr (std::is_same_v<T, messages::End>) {
          return on_end(m);
        } else if constexpr (std::is_same_v<T, messages::Skip>) {
          return on_skip();
        } else if constexpr (std::is_same_v<T, messages::Finish>) {
          return on_finish();
        } else if constexpr (std::is_same_v<T, messages::Abort>) {
          // Set before the error returns, so the caller knows the sender stopped the transfer
          // itself and needs no abort from this side.
          stopped_by_sender_ = true;
          return tl::unexpected(messages::abort_error(m, tally_ ? tally_->how_far() : ""));
        } else {
          // The reader lets only the sender's messages through.
          return tl::unexpected(breach("a message only a receiver sends"));
        }
      },
      message);
}

Status StreamReceiver::on_transfer(const messages::Transfer& m) {
  if (tally_)
    return tl::unexpected(breach("a second start of the transfer"));
  // files_ caps the announcements on_file accepts and what on_finish expects.
  files_ = m.files;
  tally_.emplace(ui_, Role::Receive, m.files, m.bytes);
  return {};
}

Status StreamReceiver::on_file(const messages::File& m) {
  // Two limits: no more files than announced in total, and at most file_window files announced and
  // not yet over. With 1024 announced and none over, the 1025th is a breach until a file ends or
  // is skipped.
  if (announced_ >= files_) {
    return tl::unexpected(
        breach("more files than the " + std::to_string(files_) + " it announced"));
  }
  if (announced_ - over_ >= file_window) {
    return tl::unexpected(
        breach("more than " + std::to_string(file_window) + " files announced and not yet over"));
  }
  Announced file;
  file.index = announced_;
  file.size = m.size;
  file.name = utils::from_utf8_lossy(m.name);
  auto path = wire_name::parse(file.name);
  SKYLOOM_RETURN_IF_ERROR(path);
  file.path = std::move(*path);
  // Each folder's name within the limit too, as stored (after invalid bytes became U+FFFD).
  for (std::string& f : file.path.folders) {
    // Shortened here so folder_key, the cache key and the folders made later all use the same
    // stored names.
    f = receiving::shorten_stem(f, receiving::name_limit);
    file.folder_key += f;
    file.folder_key += '/';
  }
  auto answer = answer_for(file);
  SKYLOOM_RETURN_IF_ERROR(answer);
  file.answer = answer->what;
  file.offered = answer->length;
  // Counts what the sender may now hash to compare against this side's digest: the offered ".part"
  // length or the whole file. on_begin and on_skip subtract the same amount.
  if (answer->what != AnswerWhat::nothing)
    may_hash_ += answer->what == AnswerWhat::part ? answer->length : file.size;
  // The answer is queued as its type byte, what, length and digest, in that order.
  put_u8(outbox_, static_cast<std::uint8_t>(messages::Type::answer));
  put_u8(outbox_, static_cast<std::uint8_t>(answer->what));
  put_u64(outbox_, answer->length);
  outbox_.insert(outbox_.end(), answer->digest.begin(), answer->digest.end());
  ++announced_;
  window_.push_back(std::move(file));
  return {};
}

// Opening the same folder again is avoided while consecutive files share folder_key.
Result<std::shared_ptr<UniqueFd>> StreamReceiver::folder_of(const Announced& file, bool create) {
  if (cached_folder_ && cached_key_ == file.folder_key)
    return cached_folder_;
  std::shared_ptr<UniqueFd> found;
  if (create) {
    auto made = folder_.make_parent(file.path);
    SKYLOOM_RETURN_IF_ERROR(made);
    found = std::make_shared<UniqueFd>(std::move(*made));
  } else {
    auto existing = folder_.find_parent(file.path);
    // A missing folder is not an error: it gives a null pointer, which is not cached, so
    // answer_for offers nothing.
    if (!existing)
      return std::shared_ptr<UniqueFd>();
    found = std::make_shared<UniqueFd>(std::move(*existing));
  }
  cached_key_ = file.folder_key;
  cached_folder_ = found;
  return found;
}

Result<messages::Answer> StreamReceiver::answer_for(Announced& file) {
  messages::Answer answer;
  // Only looks, without creating folders, because answering must not change the receive folder.
  auto parent = folder_of(file, false);
  SKYLOOM_RETURN_IF_ERROR(parent);
  if (!*parent)
    return answer;
  const int at = (*parent)->get();
  const std::string own = receiving::shorten_stem(file.path.file, receiving::name_limit);
  // A regular file of the same size under the name: the sender compares digests. O_NONBLOCK
  // keeps a pipe put in the file's place from stalling the open.
  UniqueFd same(::openat(at, own.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Read from errno straight after the openat, before later calls can change it. Only ENOENT
  // counts as nothing standing under the name.
  const bool own_absent = !same.valid() && errno == ENOENT;
  if (same.valid()) {
    struct stat st {};
    if (::fstat(same.get(), &st) != 0)
      return fail_errno(errno);
    // Any other kind of entry, or a different size, falls through to looking for a ".part".
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == file.size) {
      auto digest = utils::hash_open_file(same.get());
      SKYLOOM_RETURN_IF_ERROR(digest);
      answer.what = AnswerWhat::same_size;
      answer.length = file.size;
      answer.digest = *digest;
      return answer;
    }
  }
  // Data an earlier transfer left: the ".part" of the first name whose final name is free, as
  // a regular file (no link followed) of 1 to size bytes.
  // Where nothing stands under the name, the walk stops at the name itself.
  std::optional<receiving::FreeName> walked;
  // With something under the name, the FinalOnly walk finds the first final name that is free, and
  // only that name's ".part" is looked at.
  if (!own_absent)
    walked.emplace(**parent, file.path.file, receiving::FreeName::FinalOnly{});
  const std::string& first_free = walked ? walked->name() : own;
  const std::string part = receiving::part_name(first_free);
  UniqueFd left(::openat(at, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!left.valid()) {
    // Neither the name nor its ".part" is taken: the file's data can go there without another
    // look, as a new file's usually does.
    file.absent = own_absent && errno == ENOENT;
    return answer;
  }
  // A zero-byte file has nothing to resume.
  if (file.size == 0)
    return answer;
  struct stat st {};
  if (::fstat(left.get(), &st) != 0)
    return fail_errno(errno);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  // Only 1 to size bytes can be resumed from. For example, a 5000-byte ".part" offered for a
  // 4096-byte file gives no answer.
  if (!S_ISREG(st.st_mode) || length == 0 || length > file.size)
    return answer;
  auto digest = utils::hash_prefix(left.get(), length);
  SKYLOOM_RETURN_IF_ERROR(digest);
  // When hash_prefix gives no digest, nothing is offered.
  if (!*digest)
    return answer;
  answer.what = AnswerWhat::part;
  answer.length = length;
  answer.digest = **digest;
  // Recorded so on_begin can confirm that the ".part" it appends to is the same file, of the same
  // length, that was hashed here.
  file.resume_name = first_free;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  return answer;
}

void StreamReceiver::start_lines(const Announced& file, report::FileTally& tally) {
  ui_.output(separator);
  ui_.output("Receiving file " + std::to_string(file.index + 1) + " of " + std::to_string(files_) +
             ".");
  ui_.output("Filename: " + file.name);
  ui_.output("File size: " + utils::make_size_readable(file.size));
  // Takes this file's tally from the transfer's tally by its index.
  tally = tally_->file(file.index);
}

void StreamReceiver::queue_done(DoneHow how, std::uint64_t bytes) {
  put_u8(outbox_, static_cast<std::uint8_t>(messages::Type::done));
  put_u8(outbox_, static_cast<std::uint8_t>(how));
  put_u64(outbox_, bytes);
}

Status StreamReceiver::on_begin(const messages::Begin& m) {
  if (current_)
    return tl::unexpected(breach("a file begun before the one before it ended"));
  if (window_.empty())
    return tl::unexpected(breach("a file begun before it was announced"));
  // Files begin strictly in the order they were announced.
  Announced file = std::move(window_.front());
  window_.pop_front();
  if (file.answer != AnswerWhat::nothing)
    may_hash_ -= file.answer == AnswerWhat::part ? file.offered : file.size;
  const bool resumed = m.offset != 0;
  // A resumed begin must be at exactly the offered length of an offered ".part". With 4096 bytes
  // offered, Begin at 4096 is accepted, while Begin at 100, or any non-zero offset without a part
  // answer, is a breach.
  if (resumed && (file.answer != AnswerWhat::part || m.offset != file.offered)) {
    return tl::unexpected(breach("file " + std::to_string(file.index + 1) + " begun at byte " +
                                 std::to_string(m.offset) + ", which was never offered"));
  }
  report::FileTally tally;
  start_lines(file, tally);
  tally.start(ui_, file.name, {}, file.size, m.offset);
  // Until it is known where the data goes, a failure here counts the file as failed as it is.
  const auto failed = [&](Error error) -> Status {
    tally_->ended(tally, FileResult::Failed);
    return tl::unexpected(std::move(error));
  };
  auto parent = folder_of(file, true);
  if (!parent)
    return failed(parent.error());
  // Found free when answered, the name is taken as free; the part file's exclusive create and
  // the no-replace rename move on should anything have appeared there since.
  std::string final_name =
      resumed ? file.resume_name : receiving::shorten_stem(file.path.file, receiving::name_limit);
  const bool absent = resumed || file.absent;
  auto current = std::make_unique<Current>(std::move(file), *parent, std::move(final_name), absent);
  current->tally = tally;
  current->offset = m.offset;
  if (resumed) {
    std::string part = receiving::part_name(current->name.name());
    UniqueFd fd(::openat(current->folder->get(), part.c_str(),
                         O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
      return failed(fail_errno(errno).value());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
      return failed(fail_errno(errno).value());
    // Checked again after opening: if the device, inode or size differ from what was hashed,
    // nothing is appended to it.
    if (!S_ISREG(st.st_mode) || st.st_dev != current->file.dev || st.st_ino != current->file.ino ||
        static_cast<std::uint64_t>(st.st_size) != m.offset) {
      return failed(
          Error{part + " changed while the transfer ran; it was left as it is", ErrorKind::Io});
    }
    current->part = receiving::PartFile{std::move(fd), std::move(part)};
    ui_.output("Resuming " + current->file.name + " at " +
               std::to_string(report::percent(current->file.size, current->file.size - m.offset)) +
               " %");
  } else {
    // A file whose every byte is in this frame is written without a name and named once, at
    // its end: it never stands incomplete under any name, and the folder is changed once
    // rather than three times (create, rename, remove). Where the file system cannot make a
    // file without a name, it goes through ".part" like any other.
    if (unnamed_files_ && whole_in_frame()) {
      // Opened without a name in the file's folder; if the open fails, the fallback below makes a
      // ".part" as usual.
      UniqueFd fd(::openat(current->folder->get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (fd.valid())
        current->part = receiving::PartFile{std::move(fd), {}};
    }
    if (!current->part.fd.valid()) {
      auto part = receiving::create_part_file(*current->folder, current->name);
      if (!part)
        return failed(part.error());
      current->part = std::move(*part);
    }
  }
  // Builds the file's folders relative to the receive folder, the prefix for every name reported
  // to the user.
  for (const std::string& f : current->file.path.folders) {
    current->folders += f;
    current->folders += '/';
  }
  // Only a named ".part" is reported as kept; a file without a name has no entry to keep yet.
  if (!current->part.name.empty())
    kept_part_ = current->folders + current->part.name;
  current->tally.disk_name = kept_part_;
  ui_.show_progress_bar();
  current_ = std::move(current);
  return {};
}

Status StreamReceiver::on_data(const messages::Data& m) {
  if (!current_)
    return tl::unexpected(breach("file data outside a file"));
  Current& c = *current_;
  const std::uint64_t at = c.offset + c.received;
  // Compared with the bytes still missing rather than summing at + size, so the check cannot
  // overflow. For example, with size 10 and at 8, three bytes are a breach.
  if (m.bytes.size() > c.file.size - at) {
    return tl::unexpected(breach("more bytes than the " + std::to_string(c.file.size) +
                                 " announced for " + c.file.name));
  }
  if (auto w = utils::write_fully(c.part.fd.get(), m.bytes); !w)
    return w;
  c.received += m.bytes.size();
  ui_.update_progress_bar(report::percent(c.file.size, c.file.size - (at + m.bytes.size())));
  c.tally.advance(ui_, m.bytes.size());
  return {};
}

Status StreamReceiver::on_end(const messages::End& m) {
  if (!current_)
    return tl::unexpected(breach("the end of a file that was not begun"));
  Current& c = *current_;
  // The sender's byte count must match what was written here, including the resumed offset.
  if (m.bytes != c.offset + c.received) {
    return tl::unexpected(breach("the end of " + c.file.name + " at byte " +
                                 std::to_string(m.bytes) + " after " +
                                 std::to_string(c.offset + c.received) + " bytes"));
  }
  // An end the sender calls whole still counts as incomplete unless every announced byte arrived.
  const bool whole = m.how == messages::EndHow::whole && m.bytes == c.file.size;
  if (c.part.name.empty()) {
    // Without a name so far: it gets its final name when whole, its ".part" name otherwise.
    std::string linked;
    if (auto l = link_unnamed(*c.folder, c.part.fd, c.name, !whole, linked); !l)
      return l;
    if (whole) {
      c.tally.disk_name = c.folders + linked;
    } else {
      kept_part_ = c.folders + linked;
      c.tally.disk_name = kept_part_;
    }
  } else if (whole) {
    // A failed rename leaves the data under ".part", where the user is told it is kept.
    if (auto r = receiving::rename_to_final(*c.folder, c.part.name, c.name, c.part.fd); !r) {
      struct stat left {};
      // If the ".part" no longer exists after a failed rename, kept_part_ is cleared, so failure()
      // does not claim data is kept there.
      if (::fstatat(c.folder->get(), c.part.name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0)
        kept_part_.clear();
      return r;
    }
    c.tally.disk_name = c.folders + c.name.name();
  }
  ui_.update_progress_bar(100);
  // Whole, the file holds exactly its announced size: the bytes it resumed from were checked
  // when it began, and every byte since was written here.
  if (whole) {
    ui_.output("Received file " + c.name.name() +
               ". Size: " + utils::make_size_readable(c.file.size) + ".");
  } else {
    ui_.output("File " + c.file.name + " did not arrive whole: " + std::to_string(m.bytes) +
               " of " + std::to_string(c.file.size) + " bytes. Kept as " + kept_part_ + ".");
  }
  const double elapsed = report::seconds_since(c.start);
  ui_.output("Receiving took " + utils::format_time(elapsed));
  ui_.output(report::speed_line(c.received, elapsed));
  // Reports only the bytes of this run, not the resumed offset.
  queue_done(whole ? DoneHow::received : DoneHow::incomplete, c.received);
  tally_->ended(c.tally, whole ? FileResult::Received : FileResult::Incomplete);
  // Cleared here so a later failure does not point at the ".part" of a file already settled.
  kept_part_.clear();
  current_.reset();
  // Ending a file frees a slot in the announcement window.
  ++over_;
  return {};
}

Status StreamReceiver::on_skip() {
  if (current_)
    return tl::unexpected(breach("a file skipped before the one before it ended"));
  if (window_.empty())
    return tl::unexpected(breach("a file skipped before it was announced"));
  Announced& file = window_.front();
  // Skipping is allowed only for a file this side answered same_size, that is, one it already
  // holds.
  if (file.answer != AnswerWhat::same_size) {
    return tl::unexpected(breach("file " + std::to_string(file.index + 1) +
                                 " skipped, though this side does not hold it"));
  }
  // Matches what on_file added for a same_size answer: the whole file size.
  may_hash_ -= file.size;
  report::FileTally tally;
  start_lines(file, tally);
  tally.start(ui_, file.name, {}, file.size);
  tally.disk_name = file.name;
  ui_.output("Recipient already has this file, skipping.");
  queue_done(DoneHow::skipped, 0);
  tally_->ended(tally, FileResult::Skipped);
  window_.pop_front();
  ++over_;
  return {};
}

Status StreamReceiver::on_finish() {
  // The end is accepted only with no file under way or waiting and every announced file over.
  if (current_ || !window_.empty() || announced_ != files_) {
    return tl::unexpected(breach("the end of the transfer after " + std::to_string(over_) + " of " +
                                 std::to_string(files_) + " files"));
  }
  put_u8(outbox_, static_cast<std::uint8_t>(messages::Type::finished));
  // From now on any further message is a breach.
  finished_ = true;
  return {};
}

Outcome StreamReceiver::outcome() const {
  // Relies on tally_, so it can be called only after the Transfer message.
  return tally_->final_line("did not arrive whole");
}

Outcome StreamReceiver::failure(const Error& error, bool explain) {
  // Before the transfer's start there is no tally, so only the error line is shown.
  if (!tally_) {
    return skyloom::failure(ui_, "Error receiving file: ", error);
  }
  if (current_) {
    Current& c = *current_;
    // A file written without a name keeps what arrived under its ".part" name, as any other.
    struct stat st {};
    // Data that arrived in a file without a name is linked under a ".part" name. If it is empty or
    // the link fails, nothing is reported as kept for it.
    if (c.part.name.empty() && c.part.fd.valid() && ::fstat(c.part.fd.get(), &st) == 0 &&
        st.st_size > 0) {
      std::string linked;
      if (link_unnamed(*c.folder, c.part.fd, c.name, true, linked)) {
        kept_part_ = c.folders + linked;
        c.tally.disk_name = kept_part_;
      }
    }
    // The file under way counts as failed and is dropped, so the transfer's final line includes
    // it.
    tally_->ended(c.tally, FileResult::Failed);
    current_.reset();
  }
  Outcome outcome = tally_->failure("Error receiving file: ", error, explain);
  if (!kept_part_.empty())
    ui_.output("The incomplete data is kept as " + kept_part_);
  return outcome;
}

}  // namespace skyloom::streamed
