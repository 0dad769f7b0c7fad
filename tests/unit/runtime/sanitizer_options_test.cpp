// A sanitizer tree's programs carry their sanitizer options themselves, so ctest, a hand run and
// a child process all get them without any environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

extern "C" {
const char* __asan_default_options() __attribute__((weak));
const char* __tsan_default_options() __attribute__((weak));
const char* __lsan_default_options() __attribute__((weak));
const char* __ubsan_default_options() __attribute__((weak));
}

namespace {

// The path after "suppressions=" in options, up to the next ':' (empty when absent).
[[maybe_unused]] std::string SuppressionFile(const std::string& options) {
  const std::string key = "suppressions=";
  const size_t start = options.find(key);
  if (start == std::string::npos)
    return {};
  const size_t end = options.find(':', start);
  return options.substr(start + key.size(),
                        end == std::string::npos ? std::string::npos : end - start - key.size());
}

TEST(SanitizerOptions, ProgramsOfASanitizerTreeCarryTheirOptionsAndSuppressions) {
#if defined(QN_SANITIZE_ADDRESS)
  ASSERT_NE(__asan_default_options, nullptr);
  ASSERT_NE(__ubsan_default_options, nullptr);
  ASSERT_NE(__lsan_default_options, nullptr);
  EXPECT_NE(std::string(__asan_default_options()).find("detect_leaks=1"), std::string::npos);
  EXPECT_NE(std::string(__ubsan_default_options()).find("halt_on_error=1"), std::string::npos);
  const std::string suppressions = SuppressionFile(__lsan_default_options());
#elif defined(QN_SANITIZE_THREAD)
  ASSERT_NE(__tsan_default_options, nullptr);
  EXPECT_NE(std::string(__tsan_default_options()).find("halt_on_error=1"), std::string::npos);
  const std::string suppressions = SuppressionFile(__tsan_default_options());
#else
  GTEST_SKIP() << "not a sanitizer tree";
  const std::string suppressions;
#endif
  ASSERT_FALSE(suppressions.empty());
  EXPECT_EQ(access(suppressions.c_str(), R_OK), 0) << suppressions;
}

}  // namespace
