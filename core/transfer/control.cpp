/*
 * Starts a transfer task on the runtime and stops it from another thread. transfer.task, guarded
 * by its mutex, holds the one stored handle. spawn_transfer stores that handle, and
 * cancel_transfer aborts the task, waits for it, and then deletes the hotspot profile.
 * cancel_running_transfer does the same, but only for a task that is still running.
 */
#include "transfer/control.hpp"

#include <chrono>
#include <mutex>

#include "transfer/cleanup.hpp"
#include "transfer/run.hpp"

namespace skyloom {
namespace {

constexpr auto cancel_note_interval = std::chrono::milliseconds(100);

// The order is fixed: the run, then the outcome reported to the ui, then the clean-up. The shared
// pointers keep the ui and the network control alive for as long as the task runs.
asio::awaitable<void> transfer_task(TransferRequest request, std::shared_ptr<UI> ui,
                                    std::shared_ptr<network::Control> network, SsidCell ssid) {
  auto end = co_await start_transfer(request, *ui, *network, ssid);
  ui->transfer_ended(end.outcome);
  co_await clean_up_transfer(std::move(end.connection), *network, ssid, *ui);
}

}  // namespace

void spawn_transfer(asio::io_context& runtime, Transfer& transfer, TransferRequest request,
                    std::shared_ptr<UI> ui, LogSink failures) {
  TaskHandle handle = spawn_awaitable(
      runtime, transfer_task(std::move(request), std::move(ui), transfer.network, transfer.ssid),
      std::move(failures));
  std::lock_guard lock(transfer.task.mutex);
  // Replacing the handle only forgets an earlier task; it keeps running.
  transfer.task.value = std::move(handle);
}

std::string cancel_reply(const CancelResult& result) {
  std::string reply = result.cancelled ? "Transfer cancelled" : "No transfer to cancel";
  if (result.cleanup_error)
    reply += "Error stopping hotspot: " + result.cleanup_error->message + " \n";
  return reply;
}

CancelResult cancel_transfer(Transfer& transfer, const std::function<void()>& emit_enable_ui,
                             const LogSink& log) {
  CancelResult result;
  // The task lock is held through the wait and the profile removal, so a spawn_transfer on another
  // thread blocks until the cancel is complete.
  std::lock_guard task_lock(transfer.task.mutex);
  if (transfer.task.value) {
    const TaskHandle& task = *transfer.task.value;
    task.abort();
    // Each 100 ms timeout without the task finishing adds one log note.
    while (!task.wait_for(cancel_note_interval)) {
      if (log)
        log("Waiting for transfer to cancel...\n");
    }
    transfer.task.value.reset();
    result.cancelled = true;
  }

  // Runs even when no task was stored, so a profile left behind is still removed.
  stop_recorded_hotspot(*transfer.network, transfer.ssid, [&](const Status& stopped) {
    if (!stopped)
      result.cleanup_error = stopped.error();
    emit_enable_ui();
  });
  return result;
}

void cancel_running_transfer(Transfer& transfer, const LogSink& log) {
  {
    std::lock_guard task_lock(transfer.task.mutex);
    // Checked in its own scope because cancel_transfer locks the same mutex, which must be
    // released first.
    if (!transfer.task.value || transfer.task.value->finished())
      return;
  }
  const std::string reply = cancel_reply(cancel_transfer(
      transfer, [] {}, log));
  if (log)
    log(reply + "\n");
}

}  // namespace skyloom
