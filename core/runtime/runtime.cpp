/*
 * Starts the worker threads that all run one shared io_context, and stops and joins them when
 * destroyed.
 */
#include "runtime/runtime.hpp"

namespace skyloom {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(context_)) {
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] { context_.run(); });
  } catch (...) {
    // If starting a thread throws, stopping the context lets the workers already started return
    // from run(), so they can be joined before rethrowing.
    context_.stop();
    for (auto& t : threads_)
      t.join();
    throw;
  }
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_)
    t.join();
}

}  // namespace skyloom
