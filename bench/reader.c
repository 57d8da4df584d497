/* The one reader of every measured program's output: runs the program on two pipes, reads what
 * it writes as fast as it can, answers its prompts, and reports the times, the program's CPU
 * time and its peak memory (wait4 of that one process).
 *
 *   reader [-o FILE] [-t SECONDS] [-l pipe|pty|tcp|unix] [-d N] [STEP]... -- PROGRAM [ARG]...
 *
 * The line the program writes to and reads from (-l): two pipes (the default); a pseudo-terminal
 * in raw mode, the program on its slave side in a session of its own; or a connected TCP
 * socket on the loopback interface, as a board hands a telnet caller to a door; or a connected
 * local (AF_UNIX) socket, as a board that runs its telnet server apart hands one on. The line is the
 * program's standard input and output, or with -d its descriptor N alone (standard input and
 * output then /dev/null), as a drop file names it.
 *
 * Steps, in order:
 *   -x TEXT   wait until TEXT has been written (after the previous match) and the program sleeps
 *             in its input wait; a time mark
 *   -s KEYS   send KEYS; a time mark
 *   -k KEYS   type KEYS one byte at a time, each once the program has answered the previous one
 *             and sleeps again
 *   -e TEXT   an alternative for the -x that follows: when TEXT comes first, that -x and the
 *             step after it are skipped (and the mark is that of TEXT)
 * Output, one line: seconds from the start to the program's end, its CPU seconds (user and
 * system, then user alone), its peak RSS in KB, the bytes it wrote, and the marks (seconds from
 * the start), e.g.
 *   end=0.512345 cpu=0.498000 user=0.031000 rss=4712 bytes=209715200 marks=0.051234,0.051300
 * -o FILE keeps everything the program wrote; -t ends the program after SECONDS (default 600). The program's standard input stays open until it
 * ends, as a caller's line would. Written in C and kept small so that the reader costs the same,
 * and next to nothing, for every program it measures. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define TAIL 4096
#define MAX_MARKS 64

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static pid_t child;
static int out = -1, in = -1, keep = -1;
static long long total;
static char tail[2 * TAIL];
static size_t tailLength;
static char buffer[1 << 16];

/* Reads what the program has written; waits at most ms (-1: until something comes). Returns 0 at
 * its end of output. */
static int Pump(int ms) {
  struct pollfd p = {out, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return 1;
  ssize_t n = read(out, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;  /* EIO: a pty whose slave side is closed */
  if (n == 0) return 0;
  total += n;
  if (keep >= 0 && write(keep, buffer, (size_t)n) != n) {
    perror("reader: keep");
    exit(2);
  }
  /* The tail holds the last TAIL bytes at least, for finding prompts across reads. */
  size_t take = (size_t)n < TAIL ? (size_t)n : TAIL;
  if (tailLength + take > sizeof tail) {
    memmove(tail, tail + tailLength + take - TAIL, TAIL - take);
    tailLength = TAIL - take;
  }
  memcpy(tail + tailLength, buffer + n - take, take);
  tailLength += take;
  return 1;
}

/* The program sleeps in its input wait (poll). */
static int Waiting(void) {
  char path[64], text[64];
  snprintf(path, sizeof path, "/proc/%d/wchan", (int)child);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  return strstr(text, "poll") != NULL;
}

static int SettleInWait(void) {
  while (!Waiting()) {
    if (!Pump(0)) return 0;
    struct timespec t = {0, 20000};
    nanosleep(&t, NULL);
  }
  return 1;
}

static void Send(const char* keys, size_t length) {
  if (write(in, keys, length) != (ssize_t)length) {
    perror("reader: send");
    exit(2);
  }
}

static void Expire(int sig) {
  (void)sig;
  kill(child, SIGKILL);
}

int main(int argc, char** argv) {
  int first = 1;
  while (first < argc && strcmp(argv[first], "--") != 0) first += argv[first][0] == '-' ? 2 : 1;
  if (first >= argc - 1) {
    fprintf(stderr, "usage: reader [-o FILE] [-t SECONDS] [-x TEXT | -e TEXT | -s KEYS | -k KEYS]... -- PROGRAM [ARG]...\n");
    return 2;
  }
  unsigned limit = 600;
  const char* kind = "pipe";
  int descriptor = -1;
  for (int i = 1; i < first; i += 2) {
    if (strcmp(argv[i], "-o") == 0) keep = open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (strcmp(argv[i], "-t") == 0) limit = (unsigned)atoi(argv[i + 1]);
    if (strcmp(argv[i], "-l") == 0) kind = argv[i + 1];
    if (strcmp(argv[i], "-d") == 0) descriptor = atoi(argv[i + 1]);
  }
  /* The program's ends of the line (read, write) and ours. */
  int theirs[2], slave = -1;
  if (strcmp(kind, "pipe") == 0) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return 2;
    theirs[0] = toChild[0], theirs[1] = fromChild[1];
    in = toChild[1], out = fromChild[0];
  } else if (strcmp(kind, "pty") == 0) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return 2;
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0) return 2;
    theirs[0] = theirs[1] = slave;
    in = out = master;
  } else if (strcmp(kind, "tcp") == 0) {
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ours < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&a, &length) != 0 ||
        connect(ours, (struct sockaddr*)&a, sizeof a) != 0)
      return 2;
    int accepted = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (accepted < 0) return 2;
    close(listener);
    /* Keys go out at once, as a telnet client sends them. */
    int one = 1;
    setsockopt(ours, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    theirs[0] = theirs[1] = accepted;
    in = out = ours;
  } else if (strcmp(kind, "unix") == 0) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 2;
    theirs[0] = theirs[1] = pair[0];
    in = out = pair[1];
  } else {
    fprintf(stderr, "reader: -l pipe, pty, tcp or unix\n");
    return 2;
  }
  double start = Now();
  child = fork();
  if (child == 0) {
    if (slave >= 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
    }
    if (descriptor >= 0) {
      int null = open("/dev/null", O_RDWR);
      if (theirs[0] == descriptor) fcntl(descriptor, F_SETFD, 0);  /* dup2 onto itself keeps close-on-exec */
      dup2(theirs[0], descriptor);
      if (descriptor != 0) dup2(null, 0);
      if (descriptor != 1) dup2(null, 1);
    } else {
      dup2(theirs[0], 0);
      dup2(theirs[1], 1);
    }
    execvp(argv[first + 1], argv + first + 1);
    perror(argv[first + 1]);
    _exit(127);
  }
  close(theirs[0]);
  if (theirs[1] != theirs[0]) close(theirs[1]);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, Expire);
  alarm(limit);

  double marks[MAX_MARKS];
  int markCount = 0, alive = 1;
  const char* alternative = NULL;
  for (int i = 1; i < first && alive; i += 2) {
    const char* arg = argv[i + 1];
    if (strcmp(argv[i], "-e") == 0) {
      alternative = arg;
    } else if (strcmp(argv[i], "-x") == 0) {
      char *at = NULL, *alt = NULL;
      while (alive) {
        at = memmem(tail, tailLength, arg, strlen(arg));
        alt = alternative ? memmem(tail, tailLength, alternative, strlen(alternative)) : NULL;
        if (at || alt) break;
        alive = Pump(-1);
      }
      if (!alive) break;
      const char* found = arg;
      if (alt && (!at || alt < at)) {
        at = alt;
        found = alternative;
        i += 2;  /* the step after this one is not taken */
      }
      alternative = NULL;
      /* The next search starts behind this match. */
      size_t behind = (size_t)(at - tail) + strlen(found);
      memmove(tail, tail + behind, tailLength - behind);
      tailLength -= behind;
      alive = SettleInWait();
      if (markCount < MAX_MARKS) marks[markCount++] = Now() - start;
    } else if (strcmp(argv[i], "-s") == 0) {
      Send(arg, strlen(arg));
      if (markCount < MAX_MARKS) marks[markCount++] = Now() - start;
    } else if (strcmp(argv[i], "-k") == 0) {
      for (const char* k = arg; *k && alive; ++k) {
        long long before = total;
        Send(k, 1);
        while (alive && total == before) alive = Pump(-1);
        if (alive) alive = SettleInWait();
      }
    }
  }
  while (alive) alive = Pump(-1);
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  double end = Now() - start;
  close(in);
  double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
  double cpu = user + (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  printf("end=%.6f cpu=%.6f user=%.6f rss=%ld bytes=%lld exit=%d marks=", end, cpu, user, usage.ru_maxrss, total,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  for (int m = 0; m < markCount; ++m) printf("%s%.6f", m ? "," : "", marks[m]);
  printf("\n");
  return 0;
}
