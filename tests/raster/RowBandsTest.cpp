// Work cut into bands of rows for several threads: every row made once,
// errors brought back to the caller, and calls from a band or from a
// forked child made on the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "raster/RowBands.h"

namespace kdl {
namespace {

constexpr std::int64_t kLarge = std::int64_t{1} << 24;

TEST(RowBands, EveryRowOnceErrorsToTheCallerNestedAndForkedCallsRunHere) {
  std::vector<std::atomic<int>> seen(1000);
  std::atomic<int> nested{0};
  ForEachRowBand(1000, kLarge, [&](std::int32_t top, std::int32_t bottom) {
    for (std::int32_t y = top; y < bottom; ++y) ++seen[static_cast<std::size_t>(y)];
    ForEachRowBand(200, kLarge, [&](std::int32_t t, std::int32_t b) { nested += b - t; });
  });
  for (std::size_t y = 0; y < seen.size(); ++y) ASSERT_EQ(seen[y], 1) << y;
  EXPECT_EQ(nested % 200, 0);
  EXPECT_GT(nested, 0);

  std::atomic<int> ran{0};
  EXPECT_THROW(ForEachRowBand(1000, kLarge,
                              [&](std::int32_t top, std::int32_t) {
                                ++ran;
                                if (top > 0) throw std::runtime_error("band failed");
                              }),
               std::runtime_error);
  EXPECT_GT(ran, 1);  // the other bands still ran

  // A child has none of the parent's threads; waiting for them would hang.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> rows{0};
    ForEachRowBand(1000, kLarge, [&](std::int32_t top, std::int32_t bottom) { rows += bottom - top; });
    _exit(rows == 1000 ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the forked child hung";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kdl
