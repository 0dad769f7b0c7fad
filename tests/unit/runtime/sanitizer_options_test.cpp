// A sanitizer tree's programs carry their sanitizer options and suppressions themselves, so
// ctest, a hand run and a child process, of any user, all get them without any environment.
#include <gtest/gtest.h>

#include <string>

extern "C" {
const char* __asan_default_options() __attribute__((weak));
const char* __tsan_default_options() __attribute__((weak));
const char* __ubsan_default_options() __attribute__((weak));
const char* __tsan_default_suppressions() __attribute__((weak));
const char* __lsan_default_suppressions() __attribute__((weak));
}

namespace {

// The options name no suppression file: a program run as another user (nobody) might not be
// able to read it in the checkout. The suppressions are built in as text instead.
TEST(SanitizerOptions, ProgramsOfASanitizerTreeCarryTheirOptionsAndSuppressions) {
#if defined(QN_SANITIZE_ADDRESS)
  ASSERT_NE(__asan_default_options, nullptr);
  ASSERT_NE(__ubsan_default_options, nullptr);
  ASSERT_NE(__lsan_default_suppressions, nullptr);
  EXPECT_NE(std::string(__asan_default_options()).find("detect_leaks=1"), std::string::npos);
  EXPECT_NE(std::string(__ubsan_default_options()).find("halt_on_error=1"), std::string::npos);
  const std::string options = __asan_default_options();
  EXPECT_NE(std::string(__lsan_default_suppressions()).find("LeakSanitizer suppressions"),
            std::string::npos);
#elif defined(QN_SANITIZE_THREAD)
  ASSERT_NE(__tsan_default_options, nullptr);
  ASSERT_NE(__tsan_default_suppressions, nullptr);
  EXPECT_NE(std::string(__tsan_default_options()).find("halt_on_error=1"), std::string::npos);
  const std::string options = __tsan_default_options();
  EXPECT_NE(std::string(__tsan_default_suppressions()).find("deadlock:libdbus-1.so.3"),
            std::string::npos);
#else
  GTEST_SKIP() << "not a sanitizer tree";
  const std::string options;
#endif
  EXPECT_EQ(options.find("suppressions="), std::string::npos) << options;
}

}  // namespace
