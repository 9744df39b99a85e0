#pragma once

#include <future>
#include <string>

#include <asio/post.hpp>

#include "runtime/runtime.hpp"

namespace skyloom::testing {

// Gives a one-thread Runtime's worker namespaces of its own (CLONE_NEWNET and/or CLONE_NEWNS),
// so that an engine running on it sees another network or other mounts than the rest of the
// test process. Namespaces are per thread in Linux: sockets the worker opens, and programs it
// starts, live in its namespaces. A new mount namespace is made private first, so nothing
// mounted in it reaches the machine. Needs root; says why when it cannot.
class WorkerNamespace {
 public:
  // `runtime` must have exactly one worker thread.
  WorkerNamespace(Runtime& runtime, int clone_flags);

  [[nodiscard]] bool ready() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  // The worker's thread id, for "ip link ... netns ID".
  [[nodiscard]] int thread_id() const { return tid_; }

  // Runs a shell command on the worker, so inside its namespaces; returns its exit status.
  int shell(const std::string& command) const;

  // Runs `job` on the worker and gives its result. Threads started there (an Engine's worker,
  // for one) inherit the worker's namespaces.
  template <class F>
  auto run(F job) const {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    asio::post(runtime_.context(), [&task] { task(); });
    return result.get();
  }

 private:
  Runtime& runtime_;
  std::string error_;
  int tid_ = 0;
};

// Runs a shell command in the calling thread's namespaces; true when it exits with status 0.
bool shell_ok(const std::string& command);

}  // namespace skyloom::testing
