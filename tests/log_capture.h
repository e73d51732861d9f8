// Captures what the default logger writes while a test runs, so tests can compare log lines.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Swaps the default logger's sinks for one in-memory sink during a scope and restores them, with
// the old level, when the scope ends. Messages pass the logger's level, then reach the sink, which
// stores level and text in arrival order. The queries work on a copy taken under the sink's lock,
// so they can run while other threads log. The default logger must stay the same object for the
// whole life of a capture.
struct LoggedLine {
  spdlog::level::level_enum level;
  std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The base sink already holds mutex_ here, so locking again would deadlock. The payload is
    // only a view of the message, hence the copy; it carries no timestamp or level prefix.
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LoggedLine> lines_;
};

// While alive, the default logger writes only to this capture, at every level from `level` up.
class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
      : sink_(std::make_shared<CaptureSink>()) {
    auto logger = spdlog::default_logger();
    // Copied before the clear below, or there would be nothing to restore.
    savedSinks_ = logger->sinks();
    savedLevel_ = logger->level();
    logger->sinks().clear();
    logger->sinks().push_back(sink_);
    logger->set_level(level);
  }
  ~LogCapture() {
    auto logger = spdlog::default_logger();
    logger->sinks() = savedSinks_;
    logger->set_level(savedLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LoggedLine> Lines() { return sink_->Lines(); }
  void Clear() { sink_->Clear(); }
  // Lines at or above `level`.
  std::vector<std::string> Texts(spdlog::level::level_enum level = spdlog::level::trace) {
    std::vector<std::string> texts;
    for (auto& line : sink_->Lines()) {
      if (line.level >= level) texts.push_back(line.text);
    }
    return texts;
  }
  // Matches exactly this level, unlike Texts, so ErrorCount leaves critical lines out.
  size_t Count(spdlog::level::level_enum level) {
    auto lines = sink_->Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LoggedLine& l) { return l.level == level; });
  }
  bool Contains(const std::string& text) {
    for (auto& line : sink_->Lines()) {
      if (line.text == text) return true;
    }
    return false;
  }
  size_t ErrorCount() { return Count(spdlog::level::err); }
  // Lines whose text is `text`, at any level.
  size_t CountText(const std::string& text) {
    auto lines = sink_->Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LoggedLine& l) { return l.text == text; });
  }

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::vector<spdlog::sink_ptr> savedSinks_;
  spdlog::level::level_enum savedLevel_;
};

}  // namespace test_support
