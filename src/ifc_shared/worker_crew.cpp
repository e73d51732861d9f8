// The worker crew: members started by one launch, each serving the batches handed to the
// crew until the crew ends.
#include <atomic>
#include <mutex>
#include <utility>

#include "ifc_shared_internal.h"

namespace ifc_shared {

namespace {

void RunSharedGuarded(const WorkerCrew::SharedTask& task, size_t index, uint32_t runner) {
  try {
    task(index, runner);
  } catch (...) {
    LogEscapedFailure();
  }
}

}  // namespace

struct WorkerCrew::Shared {
  // A batch one thread lends through Share, on that thread's stack until its last call ended.
  struct LentBatch {
    const SharedTask* task = nullptr;
    size_t count = 0;
    size_t next = 0;  // the first unclaimed call
    size_t unfinished = 0;
  };

  platform::WaitLock mutex;
  platform::WaitSignal work;      // a batch came, a batch was lent, or the crew ends
  platform::WaitSignal done;      // the batch's last task ended
  platform::WaitSignal lentDone;  // a lent batch's last call ended
  std::vector<WorkerTask>* batch = nullptr;
  size_t next = 0;        // the batch's first unclaimed task
  size_t unfinished = 0;  // the batch's tasks not yet ended
  // Lent batches with calls left to claim, oldest first.
  std::vector<LentBatch*> lent;
  std::atomic<uint32_t> idle{0};  // members waiting for work; written under the mutex
  bool ending = false;

  bool BatchLeft() const { return batch != nullptr && next < batch->size(); }

  // Claims the next call of `lentBatch`, which must have one; a batch whose calls are all
  // claimed leaves the list.
  size_t Claim(LentBatch& lentBatch) {
    const size_t index = lentBatch.next++;
    if (lentBatch.next == lentBatch.count) {
      for (auto it = lent.begin(); it != lent.end(); ++it) {
        if (*it != &lentBatch) continue;
        lent.erase(it);
        break;
      }
    }
    return index;
  }

  // A member's loop: claims the batch's tasks one by one, and when none is left the calls of
  // the batches lent meanwhile, until the crew ends. A member that could not get a thread of
  // its own runs here inline on the launching thread, and serves every batch alone until the
  // crew ends; the members after it then start only to leave.
  void Serve(uint32_t member) {
    std::unique_lock<platform::WaitLock> lock(mutex);
    for (;;) {
      idle.fetch_add(1, std::memory_order_relaxed);
      work.Wait(lock, [this] { return ending || BatchLeft() || !lent.empty(); });
      idle.fetch_sub(1, std::memory_order_relaxed);
      if (ending) return;
      for (;;) {
        if (BatchLeft()) {
          WorkerTask& task = (*batch)[next++];
          lock.unlock();
          RunTaskGuarded(task);
          lock.lock();
          if (--unfinished == 0) done.WakeAll();
        } else if (!lent.empty()) {
          LentBatch& lentBatch = *lent.front();
          const size_t index = Claim(lentBatch);
          lock.unlock();
          RunSharedGuarded(*lentBatch.task, index, member);
          lock.lock();
          if (--lentBatch.unfinished == 0) lentDone.WakeAll();
        } else {
          break;
        }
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
        for (uint32_t i = 0; i < size; ++i) members.push_back([shared, i] { shared->Serve(i); });
        LaunchAndWaitWorkers(std::move(members), {}, startThread);
      },
      platform::kWorkerStackBytes);
}

WorkerCrew::~WorkerCrew() {
  {
    std::lock_guard<platform::WaitLock> lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->work.WakeAll();
  if (launcher_.Joinable()) launcher_.Join();
}

void WorkerCrew::Run(std::vector<WorkerTask> tasks) { Run(std::move(tasks), WorkerTask()); }

void WorkerCrew::Run(std::vector<WorkerTask> tasks, const WorkerTask& alongside) {
  WorkerTask own = alongside;
  if (tasks.empty() || !launcher_.Joinable()) {
    if (own) RunTaskGuarded(own);
    for (WorkerTask& task : tasks) RunTaskGuarded(task);
    return;
  }
  std::unique_lock<platform::WaitLock> lock(shared_->mutex);
  shared_->batch = &tasks;
  shared_->next = 0;
  shared_->unfinished = tasks.size();
  shared_->work.WakeAll();
  if (own) {
    lock.unlock();
    RunTaskGuarded(own);
    lock.lock();
  }
  shared_->done.Wait(lock, [this] { return shared_->unfinished == 0; });
  shared_->batch = nullptr;
}

void WorkerCrew::Run(std::vector<WorkerTask> tasks,
                     const std::vector<std::exception_ptr>& errorSlots) {
  Run(std::move(tasks));
  ReportFirstFailure(errorSlots);
}

void WorkerCrew::Share(size_t count, const SharedTask& task) {
  if (count == 0) return;
  Shared& shared = *shared_;
  Shared::LentBatch lentBatch{&task, count, 0, count};
  std::unique_lock<platform::WaitLock> lock(shared.mutex);
  // Members that end their own work meanwhile take calls too, so the batch is listed even when
  // none waits now; waking them is only worth it when some do.
  const bool lend = count > 1 && launcher_.Joinable();
  if (lend) {
    shared.lent.push_back(&lentBatch);
    if (shared.idle.load(std::memory_order_relaxed) > 0) shared.work.WakeAll();
  }
  while (lentBatch.next < count) {
    const size_t index = lend ? shared.Claim(lentBatch) : lentBatch.next++;
    lock.unlock();
    RunSharedGuarded(task, index, kCaller);
    lock.lock();
    --lentBatch.unfinished;
  }
  shared.lentDone.Wait(lock, [&lentBatch] { return lentBatch.unfinished == 0; });
}

uint32_t WorkerCrew::IdleMembers() const { return shared_->idle.load(std::memory_order_relaxed); }

}  // namespace ifc_shared
