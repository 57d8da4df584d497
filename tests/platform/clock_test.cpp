// The system clock: time texts, ticks, and an input wait that blocks in poll() instead of
// spinning and returns as soon as input arrives.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace kx {
namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SystemClockTest, GivesTimeDateAndTicks) {
  SystemClock c;
  EXPECT_TRUE(std::regex_match(c.TimeText(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")));
  EXPECT_TRUE(std::regex_match(c.DateYYMMDD(), std::regex("[0-9]{2}[01][0-9][0-3][0-9]")));
  EXPECT_TRUE(std::regex_match(c.DateText(), std::regex("[01][0-9]-[0-3][0-9]-[0-9]{4}")));
  long seconds = c.SecondsAfterMidnight();
  long ticks = c.Ticks();
  EXPECT_GE(ticks, 0);
  EXPECT_LT(ticks, kTicksPerDay);
  EXPECT_LE(std::labs(ticks * 86400 / kTicksPerDay - seconds), 2);
}

TEST(SystemClockTest, WaitBlocksUntilInputOrTimeout) {
  SystemClock c;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto start = std::chrono::steady_clock::now();
  c.WaitForInput(fds[0], -1, 2);  // two ticks, about 110 ms
  EXPECT_GE(Since(start), 0.08);

  ASSERT_EQ(write(fds[1], "x", 1), 1);
  start = std::chrono::steady_clock::now();
  c.WaitForInput(-1, fds[0], 18 * 60);  // a minute at most, but input waits
  EXPECT_LT(Since(start), 10.0);

  // Twenty idle one-tick waits take about a second of wall time and next to no CPU.
  char drop;
  ASSERT_EQ(read(fds[0], &drop, 1), 1);
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) c.WaitForInput(fds[0], -1, 1);
  double wall = Since(start);
  getrusage(RUSAGE_SELF, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  EXPECT_GE(wall, 0.8);
  RecordProperty("idle_cpu_seconds", std::to_string(cpu));
  EXPECT_LT(cpu, wall / 2);  // it slept, it did not spin
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kx
