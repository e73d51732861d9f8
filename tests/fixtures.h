// Paths to test models. The shared models (VANTREL_FIXTURES_DIR) live outside the repository;
// a test that needs one skips, saying where it looked, when it is not there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

#ifdef VANTREL_FIXTURES_DIR
inline std::string FixturePath(const std::string& relative) {
  return std::string(VANTREL_FIXTURES_DIR) + "/" + relative;
}
#endif

#ifdef VANTREL_TEST_DATA_DIR
inline std::string TestDataPath(const std::string& relative) {
  return std::string(VANTREL_TEST_DATA_DIR) + "/" + relative;
}
#endif

}  // namespace test_support

// Declares `const std::string var` holding the shared model's path, or skips the test when the
// file is missing (a clone without ../shared/fixtures beside it).
#define VANTREL_FIXTURE_OR_SKIP(var, relative)                 \
  const std::string var = test_support::FixturePath(relative); \
  if (!std::filesystem::exists(var))                           \
  GTEST_SKIP() << "shared test model not found: " << var       \
               << " (configure with -DVANTREL_FIXTURES_DIR=<folder> to run this test)"
