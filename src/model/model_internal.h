// Shared by src/model/*.cpp and tests/model only: the two log sinks and the logger set-up
// over an explicit logger.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model.h"

namespace model {

// ---- Log sinks ----
// Keeps the newest kMaxLines formatted lines ("%+" pattern, "\r\n" line end) as UTF-16.
class LogRingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr size_t kMaxLines = 400;

  LogRingSink();
  std::vector<std::u16string> Snapshot();
  void Clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::deque<std::u16string> lines_;  // oldest first; guarded by the base's mutex_
};

// Hands each message's level and raw text to the host's callback. The sink's level is the
// host level, so the logger passes only messages at or above it.
class CallbackLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Installs `callback` (nullptr stops forwarding); a call running meanwhile may still be in
  // the old one.
  void ExchangeCallback(LogCallback callback);
  // Returns once no other thread is inside a callback read before this call; from inside the
  // callback it returns at once. Never call it while holding a lock the callback may take.
  void WaitForCallInFlight();
  LogCallback Callback() const { return callback_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  // Written by SetLogCallback (under LogConfigMutex), read by every logging thread.
  std::atomic<LogCallback> callback_{nullptr};
  // The thread inside sink_it_, or none; written only by that thread while it holds mutex_,
  // read by ExchangeCallback to tell a call from inside the callback.
  std::atomic<std::thread::id> callingThread_{};
};

// The process-wide log objects. Made once; guarded by LogConfigMutex except where noted.
struct LogSinks {
  std::shared_ptr<LogRingSink> ring;          // set once, before any reader can run
  std::shared_ptr<CallbackLogSink> callback;  // set once, before any reader can run
  int hostLevel = 3;                          // the level last given to SetLogCallback
  bool consoleDecided = false;                // the console sink was kept or removed
};

// ConfigureLogging over an explicit logger and sink set: the first call on `sinks` removes
// every sink of the logger unless `keepConsole`; every call attaches the ring and callback
// sinks when missing and sets the logger's level.
void ConfigureLogger(spdlog::logger& logger, LogSinks& sinks, bool keepConsole);

// Lenient UTF-8 to UTF-16: every byte that starts no well-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16Lenient(std::string_view text);

}  // namespace model
