// Shared set-up of the fuzz targets: a quiet logger that still formats every message, and a
// check that stops the run with a message when a property of the code under test fails.
#pragma once

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz_support {

// Replaces the default logger's sinks by a null sink at level err, so the readers' messages
// are formatted (their arguments are exercised) but nothing is printed.
inline void QuietLogger() {
  static bool done = false;
  if (done) return;
  done = true;
  auto logger = spdlog::default_logger();
  logger->sinks().clear();
  logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::err);
}

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace fuzz_support

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz_support::Fail(#condition, __FILE__, __LINE__))
