/*
 * Checks how log lines are kept, how a logger gets its sinks and how messages reach a host
 * callback. The ring cases write through a private logger and compare snapshots; the set-up case
 * compares sink lists after repeated configuration. The callback cases share the process-wide
 * logger, so their fixture configures it and clears the ring beforehand and removes the callback
 * afterwards. Callbacks run on whichever thread logs, so what they leave behind is guarded by a
 * mutex or atomic, and the threaded cases depend on a strict order of waits and joins.
 */
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "model_internal.h"
#include "wait_until.h"

namespace {

using model::LogRingSink;

// Widens byte by byte, so it is right for ASCII alone; a UTF-8 sequence would become several wrong
// units.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Lines begin with a time that varies, so cases compare tails. The size test must come first: the
// unsigned subtraction would wrap for a shorter text and compare would throw.
bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A logger of its own over one ring, so these cases do not depend on the process-wide one.
struct RingLogger {
  // Declared before logger, whose initialiser uses it; members are initialised in declaration
  // order.
  std::shared_ptr<LogRingSink> ring = std::make_shared<LogRingSink>();
  spdlog::logger logger{"", ring};  // unnamed, as the default logger
  RingLogger() { logger.set_level(spdlog::level::trace); }
};

TEST(LogRingSinkTest, KeepsTheNewest400Lines) {
  RingLogger log;
  for (int i = 1; i <= 401; ++i) log.logger.warn("line {}", i);
  const std::vector<std::u16string> lines = log.ring->Snapshot();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_TRUE(EndsWith(lines.front(), u"line 2\r\n"));
  EXPECT_TRUE(EndsWith(lines.back(), u"line 401\r\n"));
  // The step of 57 samples 0, 57, 114 and so on up to 399, so both ends are included.
  for (size_t i = 0; i < lines.size(); i += 57) {
    EXPECT_TRUE(EndsWith(lines[i], U16("line " + std::to_string(i + 2) + "\r\n")));
  }
}

TEST(LogRingSinkTest, SnapshotOfAFewLinesOldestFirst) {
  RingLogger log;
  log.logger.error("a");
  log.logger.warn("b");
  log.logger.critical("c");
  const std::vector<std::u16string> lines = log.ring->Snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(EndsWith(lines[0], u"[error] a\r\n"));
  EXPECT_TRUE(EndsWith(lines[1], u"[warning] b\r\n"));
  EXPECT_TRUE(EndsWith(lines[2], u"[critical] c\r\n"));
  // "%+": "[yyyy-mm-dd hh:mm:ss.mmm] [level] text"
  EXPECT_EQ(lines[0][0], u'[');
  // The opening bracket is at 0 and the date and time fill 1 to 23, which puts the closing bracket
  // at 24. An unnamed logger adds no name field in between.
  EXPECT_EQ(lines[0].find(u"] [error] a"), 24u);

  log.ring->Clear();
  EXPECT_TRUE(log.ring->Snapshot().empty());
}

TEST(LogRingSinkTest, EmptyFormattedTextStillAddsALine) {
  RingLogger log;
  // With an empty pattern and an empty line end, the message formats to zero characters.
  log.ring->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("", spdlog::pattern_time_type::local, ""));
  log.logger.warn("");
  const std::vector<std::u16string> lines = log.ring->Snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].empty());
}

TEST(LogRingSinkTest, LinesAreUtf16) {
  RingLogger log;
  // Sequences of two, three and four bytes; the last needs a surrogate pair in UTF-16.
  log.logger.warn("Wand \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80");
  const std::vector<std::u16string> lines = log.ring->Snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(EndsWith(lines[0], u"Wand \u00E4 \u20AC \U0001F600\r\n"));
}

TEST(LogRingSinkTest, IllFormedUtf8StillGivesALine) {
  RingLogger log;
  // 0xFF cannot occur in UTF-8, and E2 82 is a three-byte sequence cut short. The cut pair becomes
  // one replacement character, not two, and must not swallow the line end after it.
  log.logger.warn("bad \xFF byte \xE2\x82");
  const std::vector<std::u16string> lines = log.ring->Snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(EndsWith(lines[0], u"bad \uFFFD byte \uFFFD\r\n"));
}

// ---- Logger set-up on a logger of the test's own ----

class ConsoleStandIn : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg&) override {}
  void flush_() override {}
};

TEST(ConfigureLoggerTest, FirstConfigurationDecidesTheConsoleOnce) {
  for (bool keepConsole : {false, true}) {
    SCOPED_TRACE(keepConsole ? "VANTREL_LOG set" : "VANTREL_LOG unset");
    auto console = std::make_shared<ConsoleStandIn>();
    spdlog::logger logger("configure-test", console);
    model::LogSinks sinks;
    model::ConfigureLogger(logger, sinks, keepConsole);
    ASSERT_TRUE(sinks.ring && sinks.callback);
    std::vector<spdlog::sink_ptr> expected = {sinks.ring, sinks.callback};
    if (keepConsole) expected.insert(expected.begin(), console);
    // Compares pointers in order, so a sink rebuilt or moved would fail as well as a missing one.
    EXPECT_EQ(logger.sinks(), expected);
    EXPECT_EQ(logger.level(), spdlog::level::warn);

    // Later configurations keep what others attached (a test's capture) and add nothing twice,
    // whatever the variable says by then.
    auto other = std::make_shared<ConsoleStandIn>();
    logger.sinks().push_back(other);
    model::ConfigureLogger(logger, sinks, !keepConsole);
    expected.push_back(other);
    EXPECT_EQ(logger.sinks(), expected);

    // A detached ring is attached again, beside what replaced it.
    logger.sinks() = {other};
    model::ConfigureLogger(logger, sinks, keepConsole);
    EXPECT_EQ(logger.sinks(), (std::vector<spdlog::sink_ptr>{other, sinks.ring, sinks.callback}));
  }
}

// ---- The host callback through the process-wide logger ----

struct Received {
  int level;
  // An owned copy, so it does not rely on the callback's pointer outliving the call.
  std::string text;
};
std::mutex receivedMutex;
std::vector<Received> received;

void Record(int level, const char* text) {
  std::lock_guard<std::mutex> lock(receivedMutex);
  received.push_back({level, text});
}

// Swapping empties the shared vector, so a call returns what arrived since the previous one; cases
// also use it to discard leftovers.
std::vector<Received> TakeReceived() {
  std::lock_guard<std::mutex> lock(receivedMutex);
  std::vector<Received> out;
  out.swap(received);
  return out;
}

class HostCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeReceived();
    std::lock_guard<std::mutex> lock(model::LogConfigMutex());
    model::ConfigureLogging();
    model::ClearLogRing();
  }
  void TearDown() override { model::SetLogCallback(nullptr, 3); }
};

bool RingHas(const std::u16string& tail) {
  for (const std::u16string& line : model::SnapshotLogLines()) {
    if (EndsWith(line, tail)) return true;
  }
  return false;
}

TEST_F(HostCallbackTest, LevelIsClampedAndOpensTheLoggerDownToIt) {
  struct Case {
    int given;
    int stored;  // the callback's threshold
    int logger;  // the logger's threshold: never above warn
  };
  // Given levels are clamped to 0 through 6, and the logger gets the lower of that and 3. So 4
  // leaves the logger at warn while the callback skips warnings.
  const Case cases[] = {{-5, 0, 0}, {0, 0, 0}, {1, 1, 1}, {3, 3, 3},
                        {4, 4, 3},  {6, 6, 3}, {9, 6, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    model::SetLogCallback(&Record, c.given);
    EXPECT_EQ(static_cast<int>(spdlog::default_logger()->level()), c.logger);
    TakeReceived();
    for (int level = 0; level <= 5; ++level) {
      spdlog::log(static_cast<spdlog::level::level_enum>(level), "message at {}", level);
    }
    const std::vector<Received> got = TakeReceived();
    // Six messages go out, levels 0 to 5. A threshold of 4 lets 4 and 5 through, 6 - 4 = 2; a
    // threshold of 6 lets none through.
    ASSERT_EQ(got.size(), static_cast<size_t>(6 - std::min(c.stored, 6)));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].level, c.stored + static_cast<int>(i));
      // The raw message only: no time, level name or line end.
      EXPECT_EQ(got[i].text, "message at " + std::to_string(c.stored + i));
    }
  }
}

TEST_F(HostCallbackTest, RingSeesWhatTheCallbackOpensAndAlwaysWarnings) {
  model::SetLogCallback(&Record, 1);
  spdlog::debug("opened debug");
  EXPECT_TRUE(RingHas(u"[debug] opened debug\r\n"));

  model::SetLogCallback(nullptr, 1);
  EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::warn);
  spdlog::debug("closed debug");
  EXPECT_FALSE(RingHas(u"[debug] closed debug\r\n"));

  model::SetLogCallback(&Record, 6);  // off: nothing forwarded, the ring still gets warnings
  TakeReceived();
  spdlog::error("still in the ring");
  EXPECT_TRUE(TakeReceived().empty());
  EXPECT_TRUE(RingHas(u"[error] still in the ring\r\n"));
}

TEST_F(HostCallbackTest, SwapAndRemovalTakeEffectAtOnce) {
  model::SetLogCallback(&Record, 3);
  spdlog::warn("to the host");
  ASSERT_EQ(TakeReceived().size(), 1u);
  model::SetLogCallback(nullptr, 3);
  // A warning still passes the logger's threshold, so the silence comes from the removal and not
  // from filtering.
  spdlog::warn("to nobody");
  EXPECT_TRUE(TakeReceived().empty());
}

// A callback that blocks until released, to hold a call in flight.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool callEntered = false;
bool callReleased = false;
std::atomic<bool> callReturned{false};

void BlockingCallback(int, const char*) {
  std::unique_lock<std::mutex> lock(gateMutex);
  callEntered = true;
  gateChanged.notify_all();
  // Waiting gives up gateMutex, which lets the test set callReleased. The predicate covers
  // spurious wake-ups and a release that came first.
  gateChanged.wait(lock, [] { return callReleased; });
  callReturned = true;
}

TEST_F(HostCallbackTest, RemovalWaitsForACallInFlight) {
  callEntered = callReleased = false;
  callReturned = false;
  // At info the logger opens down to info; the removal closes it to warn again, which shows the
  // test when the remover has put the new callback in.
  model::SetLogCallback(&BlockingCallback, 2);
  // Without this starting level, the later wait for warn could end before the remover had done
  // anything.
  ASSERT_EQ(spdlog::default_logger()->level(), spdlog::level::info);
  std::thread logging([] { spdlog::warn("held"); });
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    // The removal must start with the callback already entered, or there would be no call to wait
    // for.
    gateChanged.wait(lock, [] { return callEntered; });
  }
  std::atomic<bool> removed{false};
  bool returnedBeforeTheCall = false;
  std::thread remover([&] {
    model::SetLogCallback(nullptr, 3);
    returnedBeforeTheCall = !callReturned;
    removed = true;
  });
  // Once the remover has put the new callback in and left the set-up lock, all it has left to
  // do is the wait: a remover that does not wait returns now, one that waits cannot.
  test_support::WaitUntil([] { return spdlog::default_logger()->level() == spdlog::level::warn; },
                          "the remover to put the new callback in");
  { std::lock_guard<std::mutex> lock(model::LogConfigMutex()); }
  // The callback is still held, so the removal cannot have finished. An ASSERT here would return
  // with two joinable threads, and their destruction would end the process.
  EXPECT_FALSE(removed);
  {
    // Setting the flag under the mutex keeps the waiter from missing it between its check and its
    // sleep.
    std::lock_guard<std::mutex> lock(gateMutex);
    callReleased = true;
  }
  gateChanged.notify_all();
  remover.join();
  logging.join();
  EXPECT_FALSE(returnedBeforeTheCall);
}

// Shared with CountingCallback below, so the cases that use it reset it first.
std::atomic<int> selfRemovingCalls{0};
void SelfRemovingCallback(int, const char*) {
  ++selfRemovingCalls;
  model::SetLogCallback(nullptr, 3);  // from inside: must not wait for itself
}

TEST_F(HostCallbackTest, RemovalFromInsideTheCallbackDoesNotDeadlock) {
  selfRemovingCalls = 0;
  model::SetLogCallback(&SelfRemovingCallback, 3);
  std::thread logging([] { spdlog::warn("remove me"); });
  logging.join();
  spdlog::warn("after removal");
  EXPECT_EQ(selfRemovingCalls, 1);
  // Both warnings reach the ring, since removing the callback does not detach it.
  EXPECT_EQ(model::SnapshotLogLines().size(), 2u);
}

void CountingCallback(int, const char*) { ++selfRemovingCalls; }

TEST_F(HostCallbackTest, SwapsWhileManyThreadsLog) {
  selfRemovingCalls = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&stop, t] {
      // The line limit bounds the work even if stop comes late.
      for (int i = 0; !stop && i < 2000; ++i) spdlog::warn("thread {} line {}", t, i);
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Callbacks alternate while levels run through 0 to 6; as 2 and 7 share no factor, 14 rounds
    // cover every pairing.
    model::SetLogCallback(i % 2 ? &CountingCallback : &Record, i % 7);
    // Taken after SetLogCallback returns, because that call uses this non-recursive lock itself.
    std::lock_guard<std::mutex> lock(model::LogConfigMutex());
    model::ConfigureLogging();
    model::ClearLogRing();
  }
  stop = true;
  for (std::thread& t : loggers) t.join();
  model::SetLogCallback(nullptr, 3);
  // Read after the joins and the removal. The last round, 199, put in CountingCallback at level
  // 199 % 7 = 3, so a callback left behind would count the next warning.
  const int calls = selfRemovingCalls;
  spdlog::warn("after");
  EXPECT_EQ(selfRemovingCalls, calls);
  EXPECT_LE(model::SnapshotLogLines().size(), LogRingSink::kMaxLines);
}

}  // namespace
