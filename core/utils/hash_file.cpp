#include "utils/hash_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "utils/unique_fd.hpp"

namespace skyloom::utils {
namespace {

// Every read asks for one piece. Pieces are gathered into blocks so that reading and hashing
// can run on two cores: SHA-256 is the slower of the two, and with a single thread every read
// call (a system call and a page-cache copy per piece) would add to its time.
constexpr std::size_t piece_size = 8192;
constexpr std::size_t block_size = 4 * piece_size;
// 512 KiB in all. Small blocks are hashed while they are still in the cache of the core that
// read them; larger ones measured slower.
constexpr std::size_t ring_size = 16;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

struct Block {
  std::unique_ptr<std::uint8_t[]> bytes =
      std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
  std::size_t filled = 0;
  bool last = false;  // the file ended, or a read failed, within this block
  int error = 0;      // errno of the failed read
};

// Fills a block with successive reads of one piece each, until no whole piece fits any more or
// the file ends. A read interrupted by a signal is repeated.
void fill(int fd, Block& block) {
  block.filled = 0;
  block.last = false;
  block.error = 0;
  while (block.filled + piece_size <= block_size) {
    const ssize_t n = ::read(fd, block.bytes.get() + block.filled, piece_size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      block.error = errno;
      block.last = true;
      return;
    }
    if (n == 0) {
      block.last = true;
      return;
    }
    block.filled += static_cast<std::size_t>(n);
  }
}

// Hashes a filled block, then refills and hashes it in turn until the file ends; gives the errno
// of a failed read, or 0.
int hash_in_turn(int fd, Block& block, EVP_MD_CTX* ctx) {
  for (;;) {
    if (block.error != 0)
      return block.error;
    EVP_DigestUpdate(ctx, block.bytes.get(), block.filled);
    if (block.last)
      return 0;
    fill(fd, block);
  }
}

// A ring of blocks: a reader thread fills them while the caller hashes them in order. The
// reader, being the faster, stops when the ring is full and resumes only once half of it is
// free again, so the two threads wake each other a few times per ring rather than per block.
class Pipeline {
 public:
  Pipeline(int fd, Block&& first) : fd_(fd), blocks_(ring_size) {
    blocks_[0] = std::move(first);
    produced_ = 1;
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    if (reader_.joinable())
      reader_.join();
  }

  // Hashes the first block and the rest of the file; gives the errno of a failed read, or 0.
  int hash_into(EVP_MD_CTX* ctx) {
    try {
      reader_ = std::thread([this] { read_all(); });
    } catch (const std::system_error&) {
      return hash_in_turn(fd_, blocks_[0], ctx);  // no thread to be had
    }
    const std::size_t n = blocks_.size();
    for (std::size_t consumed = 0;; ++consumed) {
      {
        std::unique_lock lock(mutex_);
        if (consumed == produced_) {
          consumer_waiting_ = true;
          filled_.wait(lock, [&] { return consumed < produced_; });
          consumer_waiting_ = false;
        }
      }
      const Block& block = blocks_[consumed % n];
      if (block.error != 0)
        return block.error;  // the reader stopped at this block
      EVP_DigestUpdate(ctx, block.bytes.get(), block.filled);
      if (block.last)
        return 0;
      std::unique_lock lock(mutex_);
      consumed_ = consumed + 1;
      if (reader_waiting_ && produced_ - consumed_ <= n / 2) {
        lock.unlock();
        freed_.notify_one();
      }
    }
  }

 private:
  void read_all() {
    const std::size_t n = blocks_.size();
    for (std::size_t produced = 1;; ++produced) {
      {
        std::unique_lock lock(mutex_);
        if (produced - consumed_ == n) {
          reader_waiting_ = true;
          freed_.wait(lock, [&] { return produced - consumed_ <= n / 2; });
          reader_waiting_ = false;
        }
      }
      Block& block = blocks_[produced % n];
      fill(fd_, block);
      const bool last = block.last;
      std::unique_lock lock(mutex_);
      produced_ = produced + 1;
      if (consumer_waiting_) {
        lock.unlock();
        filled_.notify_one();
      }
      if (last)
        return;
    }
  }

  int fd_;
  std::vector<Block> blocks_;
  std::size_t produced_ = 0, consumed_ = 0;  // blocks handed over so far, each way
  bool reader_waiting_ = false, consumer_waiting_ = false;
  std::mutex mutex_;
  std::condition_variable filled_, freed_;
  std::thread reader_;
};

}  // namespace

Result<Sha256> hash_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid())
    return fail_errno(errno);
  return hash_open_file(file.get());
}

Result<Sha256> hash_open_file(int fd) {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable", ErrorKind::Internal);
  }
  Block first;
  fill(fd, first);
  // More than one block: the rest is read on a second thread while this one hashes.
  const int error = first.last ? hash_in_turn(fd, first, ctx.get())
                               : Pipeline(fd, std::move(first)).hash_into(ctx.get());
  if (error != 0)
    return fail_errno(error);
  Sha256 digest{};
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  return digest;
}

Result<std::optional<Sha256>> hash_prefix(int fd, std::uint64_t length) {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 unavailable", ErrorKind::Internal);
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail_errno(errno);
    }
    if (n == 0)
      return std::optional<Sha256>();
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  Sha256 digest{};
  EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr);
  return std::optional<Sha256>(digest);
}

Result<Sha256> sha256(std::string_view bytes) {
  Sha256 digest{};
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 unavailable", ErrorKind::Internal);
  return digest;
}

}  // namespace skyloom::utils
