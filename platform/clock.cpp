// The system clock: time of day, BIOS ticks and the input wait in poll().
#include "platform/clock.h"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kx {

namespace {

struct Now {
  struct tm tm {};
  long micros = 0;  // microseconds into the current second
};

Now LocalNow() {
  // The broken-down local time is made again only when the second changes: output asks for
  // the time with every line.
  thread_local time_t cachedSecond = -1;
  thread_local struct tm cachedTm {};
  Now n;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  if (t != cachedSecond) {
    localtime_r(&t, &cachedTm);
    cachedSecond = t;
  }
  n.tm = cachedTm;
  n.micros = static_cast<long>(tv.tv_usec);
  return n;
}

}  // namespace

long SystemClock::SecondsAfterMidnight() {
  Now n = LocalNow();
  return n.tm.tm_hour * 3600L + n.tm.tm_min * 60L + n.tm.tm_sec;
}

long MonotonicMilliseconds() {
  // The coarse clock (the last timer interrupt) is plenty for seconds, and output asks with
  // every line.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + static_cast<long>(ts.tv_nsec / 1000000);
}

long SystemClock::MonotonicSeconds() { return MonotonicMilliseconds() / 1000; }

long SystemClock::Ticks() {
  Now n = LocalNow();
  long long micros = (n.tm.tm_hour * 3600LL + n.tm.tm_min * 60LL + n.tm.tm_sec) * 1000000LL + n.micros;
  long ticks = static_cast<long>(micros * kTicksPerDay / 86400000000LL);
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : ticks;
}

std::string SystemClock::TimeText() {
  Now n = LocalNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec);
  return buf;
}

std::string SystemClock::DateYYMMDD() {
  Now n = LocalNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", n.tm.tm_year % 100, n.tm.tm_mon + 1, n.tm.tm_mday);
  return buf;
}

std::string SystemClock::DateText() {
  Now n = LocalNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", n.tm.tm_mon + 1, n.tm.tm_mday, n.tm.tm_year + 1900);
  return buf;
}

void SystemClock::WaitForInput(int fd1, int fd2, int ticks) {
  if (beforeWait) beforeWait();
  if (ticks <= 0) return;
  struct pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {fd1, fd2}) {
    if (fd >= 0) {
      fds[count].fd = fd;
      fds[count].events = POLLIN;
      fds[count].revents = 0;
      ++count;
    }
  }
  int ms = static_cast<int>(static_cast<long long>(ticks) * 86400000LL / kTicksPerDay);
  if (ms < 1) ms = 1;
  // An interrupted wait simply ends early; the caller loops anyway.
  poll(count ? fds : nullptr, count, ms);
}

}  // namespace kx
