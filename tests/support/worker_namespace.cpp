/*
 * Runs jobs on a runtime's worker thread by posting packaged tasks and blocking on their futures,
 * so that the worker, not the caller, enters the new namespaces and runs the shell commands. The
 * constructor records the worker's thread id, unshares, makes the mounts private and brings up
 * loopback as the flags ask. It keeps the first failure as text in error_.
 */
#include "support/worker_namespace.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/post.hpp>

namespace skyloom::testing {
namespace {

template <class F>
auto on_worker(Runtime& runtime, F job) {
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  // Capturing task by reference holds only because result.get() below blocks until the task has
  // run.
  asio::post(runtime.context(), [&task] { task(); });
  return result.get();
}

int exit_status(int raw) {
  // system() failing or a command ending by a signal gives -1; otherwise the exit code.
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

WorkerNamespace::WorkerNamespace(Runtime& runtime, int clone_flags) : runtime_(runtime) {
  error_ = on_worker(runtime_, [this, clone_flags]() -> std::string {
    tid_ = static_cast<int>(::gettid());
    if (::unshare(clone_flags) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    if ((clone_flags & CLONE_NEWNS) != 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making the mounts private: ") + std::strerror(errno);
    }
    // shell_ok runs here on the worker, so the command sees the new network namespace.
    if ((clone_flags & CLONE_NEWNET) != 0 && !shell_ok("ip link set lo up"))
      return "ip link set lo up failed";
    return {};
  });
}

int WorkerNamespace::shell(const std::string& command) const {
  return on_worker(runtime_, [&command] { return exit_status(std::system(command.c_str())); });
}

bool shell_ok(const std::string& command) {
  return exit_status(std::system(command.c_str())) == 0;
}

}  // namespace skyloom::testing
