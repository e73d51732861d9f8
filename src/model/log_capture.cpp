// Capture of the process-wide log: the ring of the newest lines for the diagnostics overlay,
// the forwarding to the host's callback, and the default logger's set-up.
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "model_internal.h"
#include "platform.h"

namespace model {

namespace {

constexpr int kDefaultThreshold = 3;  // warn: warnings and errors always reach the ring

LogSinks& ProcessSinks() {
  static LogSinks sinks;
  return sinks;
}

bool KeepConsoleLog() { return platform::HasEnvironmentVariable("VANTREL_LOG"); }

// The logger's sink list is a plain vector that every logging thread walks unlocked, so it may
// only change while no other thread logs. Configuring once while the module is being loaded,
// before any thread of ours exists, attaches both sinks for good; later configurations find
// them attached and only set the level, which is atomic.
[[maybe_unused]] const bool kConfiguredAtLoad = [] {
  std::lock_guard<std::mutex> lock(LogConfigMutex());
  ConfigureLogging();
  return true;
}();

bool HasSink(const spdlog::logger& logger, const spdlog::sink_ptr& sink) {
  const auto& list = logger.sinks();
  return std::find(list.begin(), list.end(), sink) != list.end();
}

}  // namespace

// ---- LogRingSink ----

LogRingSink::LogRingSink()
    : base_sink(std::make_unique<spdlog::pattern_formatter>("%+", spdlog::pattern_time_type::local,
                                                            std::string("\r\n"))) {}

void LogRingSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  lines_.push_back(platform::Utf8ToUtf16(std::string_view(formatted.data(), formatted.size())));
  if (lines_.size() > kMaxLines) lines_.pop_front();
}

std::vector<std::u16string> LogRingSink::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = std::min(lines_.size(), kMaxLines);
  return std::vector<std::u16string>(lines_.end() - static_cast<std::ptrdiff_t>(count),
                                     lines_.end());
}

void LogRingSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

// ---- CallbackLogSink ----

void CallbackLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  LogCallback callback = callback_.load();
  if (!callback) return;
  const std::string text(msg.payload.data(), msg.payload.size());
  callingThread_.store(std::this_thread::get_id());
  // The id must be cleared however the host's function returns, or a later exchange from this
  // thread would skip its wait.
  struct ClearOnExit {
    std::atomic<std::thread::id>& id;
    ~ClearOnExit() { id.store(std::thread::id()); }
  } clear{callingThread_};
  callback(static_cast<int>(msg.level), text.c_str());
}

void CallbackLogSink::ExchangeCallback(LogCallback callback) { callback_.exchange(callback); }

void CallbackLogSink::WaitForCallInFlight() {
  // A call in flight on another thread holds mutex_ while it runs the old callback; taking the
  // mutex once waits for it, and every later call reads the new pointer. From inside the
  // callback this thread already holds mutex_, and waiting would wait for itself.
  if (callingThread_.load() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> lock(mutex_);
}

// ---- Set-up ----

std::mutex& LogConfigMutex() {
  static std::mutex mutex;
  return mutex;
}

void ConfigureLogger(spdlog::logger& logger, LogSinks& sinks, bool keepConsole) {
  if (!sinks.ring) sinks.ring = std::make_shared<LogRingSink>();
  if (!sinks.callback) {
    sinks.callback = std::make_shared<CallbackLogSink>();
    sinks.callback->set_level(static_cast<spdlog::level::level_enum>(sinks.hostLevel));
  }
  if (!sinks.consoleDecided) {
    sinks.consoleDecided = true;
    if (!keepConsole) logger.sinks().clear();
  }
  if (!HasSink(logger, sinks.ring)) logger.sinks().push_back(sinks.ring);
  if (!HasSink(logger, sinks.callback)) logger.sinks().push_back(sinks.callback);
  const bool forwarding = sinks.callback->Callback() != nullptr;
  const int level = forwarding ? std::min(sinks.hostLevel, kDefaultThreshold) : kDefaultThreshold;
  logger.set_level(static_cast<spdlog::level::level_enum>(level));
}

void ConfigureLogging() {
  ConfigureLogger(*spdlog::default_logger(), ProcessSinks(), KeepConsoleLog());
}

void ClearLogRing() {
  if (ProcessSinks().ring) ProcessSinks().ring->Clear();
}

std::vector<std::u16string> SnapshotLogLines() {
  // The first load makes the ring while the diagnostics overlay may read it on the viewer's
  // thread; the copy of the pointer is taken under the set-up lock, the lines outside it.
  std::shared_ptr<LogRingSink> ring;
  {
    std::lock_guard<std::mutex> lock(LogConfigMutex());
    ring = ProcessSinks().ring;
  }
  return ring ? ring->Snapshot() : std::vector<std::u16string>();
}

bool LogRingExists() {
  std::lock_guard<std::mutex> lock(LogConfigMutex());
  return ProcessSinks().ring != nullptr;
}

void SetLogCallback(LogCallback callback, int level) {
  std::shared_ptr<CallbackLogSink> sink;
  {
    std::lock_guard<std::mutex> lock(LogConfigMutex());
    LogSinks& sinks = ProcessSinks();
    if (!sinks.callback) sinks.callback = std::make_shared<CallbackLogSink>();
    level = std::clamp(level, 0, 6);
    sinks.hostLevel = level;
    sinks.callback->set_level(static_cast<spdlog::level::level_enum>(level));
    sink = sinks.callback;
    sink->ExchangeCallback(callback);
    ConfigureLogging();
  }
  // Outside LogConfigMutex: the call being waited for may itself be setting the callback.
  sink->WaitForCallInFlight();
}

}  // namespace model
