// Paths to test models. The shared models (VANTREL_FIXTURES_DIR) live outside the repository;
// a test that needs one skips, saying where it looked, when it is not there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

#ifdef VANTREL_FIXTURES_DIR
inline std::string FixturePath(const std::string& relative) {
  return std::string(VANTREL_FIXTURES_DIR) + "/" + relative;
}

// Calls `visit(text)` with every shared .ifc model, each under a trace of its path; returns how
// many were visited (0 when the folder is missing).
template <typename Visit>
size_t ForEachSharedIfcText(const Visit& visit) {
  if (!std::filesystem::is_directory(VANTREL_FIXTURES_DIR)) return 0;
  size_t models = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_FIXTURES_DIR)) {
    if (entry.path().extension() != ".ifc") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    visit(text);
    ++models;
  }
  return models;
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

// Skips the test when the shared models folder is missing.
#define VANTREL_FIXTURES_OR_SKIP()                                  \
  if (!std::filesystem::is_directory(VANTREL_FIXTURES_DIR))         \
  GTEST_SKIP() << "shared test models not found: " << VANTREL_FIXTURES_DIR
