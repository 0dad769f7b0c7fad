// Path calls on paths the simulator does not own reach libc without the shim allocating.
//
// The shim is linked in, and this program replaces operator new, which the shim's own
// allocations go through, with one that counts the calls made on the counting thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

}  // namespace

// Kept out of line, so the compiler does not pair this file's deletes with malloc.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (t_counting)
    ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* p) noexcept {
  std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}

namespace {

// Allocations made while `call` runs on this thread.
int AllocationsIn(const std::function<void()>& call) {
  t_allocations = 0;
  t_counting = true;
  call();
  t_counting = false;
  return t_allocations;
}

const std::string kLongPath = "/tmp/a-path-no-model-owns-and-too-long-for-a-short-string/inside/it";

struct UnownedCall {
  const char* name;
  std::function<void()> call;
};

void PrintTo(const UnownedCall& c, std::ostream* os) {
  *os << c.name;
}

class UnownedPathTest : public testing::TestWithParam<UnownedCall> {};

TEST_P(UnownedPathTest, PassesThroughWithoutAllocating) {
  EXPECT_EQ(AllocationsIn(GetParam().call), 0);
}

void CloseIfOpen(int fd) {
  if (fd >= 0)
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnownedPathTest,
    testing::Values(
        UnownedCall{"OpenSelfExe", [] { CloseIfOpen(open("/proc/self/exe", O_RDONLY)); }},
        UnownedCall{"OpenLongMissingPath", [] { CloseIfOpen(open(kLongPath.c_str(), O_RDONLY)); }},
        UnownedCall{"OpenRelativeToADirectory",
                    [] {
                      const int dir = open("/proc/self", O_RDONLY | O_DIRECTORY);
                      CloseIfOpen(openat(dir, "exe", O_RDONLY));
                      CloseIfOpen(dir);
                    }},
        UnownedCall{"OpenRelativeToTheWorkingDirectory",
                    [] { CloseIfOpen(open("no-such-file-here", O_RDONLY)); }},
        UnownedCall{"Stat",
                    [] {
                      struct stat st {};
                      (void)stat(kLongPath.c_str(), &st);
                      (void)lstat("/proc/self/exe", &st);
                    }},
        UnownedCall{"Access", [] { (void)access("/proc/self/exe", R_OK); }},
        UnownedCall{"Unlink", [] { (void)unlink(kLongPath.c_str()); }},
        UnownedCall{"ProcSelfStatus", [] { CloseIfOpen(open("/proc/self/status", O_RDONLY)); }}),
    [](const testing::TestParamInfo<UnownedCall>& i) { return std::string(i.param.name); });

TEST(UnownedPathTest, CallsStillWork) {
  const int fd = open("/proc/self/exe", O_RDONLY);
  EXPECT_GE(fd, 0);
  CloseIfOpen(fd);
  EXPECT_EQ(access(kLongPath.c_str(), F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The counter sees the shim's allocations: a path a model owns is offered to the models.
TEST(OwnedPathTest, IsOfferedToTheModels) {
  int fd = -1;
  EXPECT_GT(AllocationsIn([&] { fd = open("/proc/./cpuinfo", O_RDONLY); }), 0);
  ASSERT_GE(fd, 0);
  char text[64] = {};
  EXPECT_GT(read(fd, text, sizeof text - 1), 0);
  EXPECT_NE(std::string(text).find("processor"), std::string::npos) << text;
  close(fd);
  struct stat st {};
  EXPECT_EQ(stat("/dev//mem", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
