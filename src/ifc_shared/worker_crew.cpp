// The worker crew: members started by one launch, each serving the batches handed to the
// crew until the crew ends.
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ifc_shared_internal.h"

namespace ifc_shared {

struct WorkerCrew::Shared {
  std::mutex mutex;
  std::condition_variable work;  // a batch came, or the crew ends
  std::condition_variable done;  // the batch's last task ended
  std::vector<WorkerTask>* batch = nullptr;
  size_t next = 0;        // the batch's first unclaimed task
  size_t unfinished = 0;  // the batch's tasks not yet ended
  bool ending = false;

  // A member's loop: claims the batch's tasks one by one until the crew ends. A member that
  // could not get a thread of its own runs here inline on the launching thread, and serves
  // every batch alone until the crew ends; the members after it then start only to leave.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return ending || (batch != nullptr && next < batch->size()); });
      if (ending) return;
      while (batch != nullptr && next < batch->size()) {
        WorkerTask& task = (*batch)[next++];
        lock.unlock();
        RunTaskGuarded(task);
        lock.lock();
        if (--unfinished == 0) done.notify_all();
      }
    }
  }
};

WorkerCrew::WorkerCrew(uint32_t size) : WorkerCrew(size, &platform::LaunchThread) {}

WorkerCrew::WorkerCrew(uint32_t size, const ThreadStarter& startThread)
    : size_(size), shared_(std::make_shared<Shared>()) {
  if (size_ == 0) return;
  // The launching thread owns what it needs, so its start failing costs nothing but the crew.
  launcher_ = startThread(
      [shared = shared_, size, startThread] {
        std::vector<WorkerTask> members;
        members.reserve(size);
        for (uint32_t i = 0; i < size; ++i) members.push_back([shared] { shared->Serve(); });
        LaunchAndWaitWorkers(std::move(members), {}, startThread);
      },
      platform::kWorkerStackBytes);
}

WorkerCrew::~WorkerCrew() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->work.notify_all();
  if (launcher_.Joinable()) launcher_.Join();
}

void WorkerCrew::Run(std::vector<WorkerTask> tasks) {
  if (tasks.empty()) return;
  if (!launcher_.Joinable()) {
    for (WorkerTask& task : tasks) RunTaskGuarded(task);
    return;
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->batch = &tasks;
  shared_->next = 0;
  shared_->unfinished = tasks.size();
  shared_->work.notify_all();
  shared_->done.wait(lock, [this] { return shared_->unfinished == 0; });
  shared_->batch = nullptr;
}

void WorkerCrew::Run(std::vector<WorkerTask> tasks,
                     const std::vector<std::exception_ptr>& errorSlots) {
  Run(std::move(tasks));
  ReportFirstFailure(errorSlots);
}

}  // namespace ifc_shared
