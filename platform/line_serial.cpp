// The serial transport: a tty device in raw 8N1, flow control as asked, carrier from DCD.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/line_fd.h"
#include "platform/line_transports.h"

namespace kx {

namespace {

class SerialLine : public FdLine {
 public:
  explicit SerialLine(SysSettings settings) : settings_(std::move(settings)) {}
  ~SerialLine() override { Release(); }

  // The speed parameter of the kit is always 0 here: the speed the host set is kept.
  // An inherited tty (settings.serialFd) is used as the board left it open: its speed and flow
  // control stay, and it is not closed at the end (the board owns it).
  int Open(int portOrBase, int, int flowMode, bool) override {
    Release();
    inherited_ = settings_.serialFd >= 0;
    int fd = settings_.serialFd;
    if (inherited_) {
      int flags = fcntl(fd, F_GETFD);
      if (flags < 0) return errno;
      if (!isatty(fd)) return ENOTTY;
      fcntl(fd, F_SETFD, flags | FD_CLOEXEC);  // the caller's line is no child's
    } else {
      std::string device = SerialDevice(settings_, portOrBase);
      if (device.empty()) return ENODEV;
      fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return errno;
    }
    auto fail = [&](int err) {
      if (!inherited_) close(fd);
      return err;
    };
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return fail(errno);
    saved_ = t;
    speed_t in = cfgetispeed(&t), out = cfgetospeed(&t);
    const tcflag_t hostFlowC = t.c_cflag & CRTSCTS, hostFlowI = t.c_iflag & (IXON | IXOFF);
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;  // carrier is watched through DCD, not by the driver
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (inherited_) {
      t.c_cflag |= hostFlowC;
      t.c_iflag |= hostFlowI;
    } else {
      if (flowMode == 1 || (flowMode != 0 && flowMode != 2)) t.c_iflag |= IXON | IXOFF;
      if (flowMode == 2 || (flowMode != 0 && flowMode != 1)) t.c_cflag |= CRTSCTS;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, in);
    cfsetospeed(&t, out);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno);
    fd_ = inFd_ = outFd_ = fd;
    open_ = true;
    lost_ = false;
    return 0x1954;
  }

 protected:
  bool CarrierPresent() override {
    int bits = 0;
    // Devices without modem lines (a pty in tests) report the carrier by hang-up only.
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CD) != 0;
  }
  void Closed() override { Release(); }

 private:
  void Release() {
    if (fd_ >= 0) {
      tcsetattr(fd_, TCSADRAIN, &saved_);
      if (!inherited_) close(fd_);
    }
    fd_ = inFd_ = outFd_ = -1;
  }
  SysSettings settings_;
  int fd_ = -1;
  bool inherited_ = false;
  struct termios saved_ {};
};

}  // namespace

std::string SerialDevice(const SysSettings& settings, int portOrBase) {
  static constexpr int kStandardBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::string key;
  if (portOrBase >= 1 && portOrBase <= 4) {
    key = "com" + std::to_string(portOrBase);
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "base_%x", static_cast<unsigned>(portOrBase));
    key = hex;
    if (!settings.serialDevices.count(key)) {
      for (int i = 0; i < 4; ++i) {
        if (portOrBase == kStandardBase[i]) key = "com" + std::to_string(i + 1);
      }
    }
  }
  auto it = settings.serialDevices.find(key);
  if (it != settings.serialDevices.end()) return it->second;
  if (key.rfind("com", 0) == 0) return "/dev/ttyS" + std::to_string(key[3] - '1');
  return {};
}

std::unique_ptr<CallerLine> MakeSerialLine(const SysSettings& settings) {
  return std::make_unique<SerialLine>(settings);
}

}  // namespace kx
