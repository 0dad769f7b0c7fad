// Programs of this tree that tests run as another user (nobody) need nothing from the checkout,
// which that user may not be able to enter (a clone under /root, mode 0700): a sanitizer tree
// carries its suppressions as text instead of naming the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "toolrun.h"

extern "C" {
// Defined in a sanitizer tree by every program (cmake/QnSanitizerDefaults.cmake); null in a
// plain one.
const char* __tsan_default_suppressions() __attribute__((weak));
const char* __lsan_default_suppressions() __attribute__((weak));
}

namespace qn::e2e {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(OtherUserTest, TheSuppressionsAreBuiltInWithTheTextOfTheirFiles) {
  if (__tsan_default_suppressions == nullptr || __lsan_default_suppressions == nullptr)
    GTEST_SKIP() << "a plain tree: no sanitizer, no suppressions";
  const std::string tsan = FileText(std::string(QN_SOURCE_DIR) + "/tests/tsan.supp");
  const std::string lsan = FileText(std::string(QN_SOURCE_DIR) + "/tests/lsan.supp");
  ASSERT_NE(tsan.find("deadlock:"), std::string::npos) << tsan;
  EXPECT_EQ(__tsan_default_suppressions(), tsan);
  EXPECT_EQ(__lsan_default_suppressions(), lsan);
}

// With the checkout's tests/ folder (where the suppression files are) hidden under an empty
// file system in a mount namespace of its own, qn-hidctl runs as nobody as it does anywhere.
TEST(OtherUserTest, AProgramRunAsNobodyReadsNothingFromTheCheckout) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to hide a folder in a mount namespace and to run as nobody";
  if (RunTool({"/usr/bin/unshare", "--mount", "/bin/true"}).exitCode != 0)
    GTEST_SKIP() << "this machine lets no process make a mount namespace (a container without "
                    "CAP_SYS_ADMIN)";
  const ToolResult r =
      RunTool({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
               "mount -t tmpfs none \"$1\" && exec /usr/bin/setpriv --reuid=nobody --regid=nogroup "
               "--clear-groups \"$2\" --help",
               "sh", std::string(QN_SOURCE_DIR) + "/tests", HidctlProgram()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Usage: qn-hidctl"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace qn::e2e
