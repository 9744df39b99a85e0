#include "transfer/control.hpp"

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "transfer/cleanup.hpp"
#include "transfer/run.hpp"

namespace skyloom {
namespace {

constexpr auto cancel_poll_interval = std::chrono::milliseconds(100);

asio::awaitable<void> transfer_task(TransferRequest request, std::shared_ptr<UI> ui,
                                    HotspotCell hotspot, SsidCell ssid) {
  auto connection = co_await start_transfer(request, *ui, hotspot, ssid);
  co_await clean_up_transfer(std::move(connection), hotspot, ssid, *ui);
}

}  // namespace

void spawn_transfer(asio::io_context& runtime, Transfer& transfer, TransferRequest request,
                    std::shared_ptr<UI> ui) {
  TaskHandle handle = spawn_awaitable(
      runtime, transfer_task(std::move(request), std::move(ui), transfer.hotspot, transfer.ssid));
  std::lock_guard lock(transfer.task.mutex);
  // Replacing the handle only forgets an earlier task; it keeps running.
  transfer.task.value = std::move(handle);
}

std::string cancel_transfer(Transfer& transfer, const std::function<void()>& emit_enable_ui) {
  std::string reply;
  std::lock_guard task_lock(transfer.task.mutex);
  if (transfer.task.value) {
    const TaskHandle& task = *transfer.task.value;
    task.abort();
    while (!task.finished()) {
      std::cout << "Waiting for transfer to cancel...\n" << std::flush;
      std::this_thread::sleep_for(cancel_poll_interval);
    }
    transfer.task.value.reset();
    reply += "Transfer cancelled";
  } else {
    reply += "No transfer to cancel";
  }

  stop_recorded_hotspot(transfer.hotspot, transfer.ssid, [&](const Status& stopped) {
    if (!stopped)
      reply += "Error stopping hotspot: " + stopped.error().message + " \n";
    emit_enable_ui();
  });
  return reply;
}

void cancel_running_transfer(Transfer& transfer) {
  {
    std::lock_guard task_lock(transfer.task.mutex);
    if (!transfer.task.value || transfer.task.value->finished())
      return;
  }
  const std::string reply = cancel_transfer(transfer, [] {});
  std::cout << reply << '\n' << std::flush;
}

}  // namespace skyloom
