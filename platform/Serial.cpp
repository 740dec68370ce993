/*
 * Drives a serial line through termios on a non-blocking descriptor. Open sets the line up and
 * stores the descriptor only when every required step has succeeded, so the other calls need just
 * one test for a closed port. Read returns at once, while WaitReadable and Write use poll for
 * their bounded waits. Breaks are found by comparing the driver's counter with the count
 * remembered from Open or the last report.
 */
#include "Serial.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {

// A rate outside the list falls back to 9600 without an error.
speed_t BaudConstant(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The line's break count, -1 when the device keeps none.
int BreakCount(int fd) {
    serial_icounter_struct c{};
    if (ioctl(fd, TIOCGICOUNT, &c) != 0) return -1;
    return c.brk;
}

} // namespace

SerialPort::~SerialPort() { Close(); }

SerialPort::OpenResult SerialPort::Open(const std::string& path, int baud) {
    Close();
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming our controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OpenResult::OpenFailed;
    // Later opens by others are refused from here on. A device that does not know the request
    // (ENOTTY) is accepted without it.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        ::close(fd);
        return OpenResult::OpenFailed;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return OpenResult::SettingsFailed;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read takes what is there and does not wait for a minimum or a timer.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, BaudConstant(baud));
    cfsetospeed(&t, BaudConstant(baud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return OpenResult::SettingsFailed;
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines); // a pseudo-terminal has no modem lines
    // Bytes left from before these settings are dropped.
    tcflush(fd, TCIOFLUSH);
    fd_ = fd;
    // Breaks from before the opening are part of the starting count and are not reported.
    breaks_ = BreakCount(fd);
    return OpenResult::Ok;
}

void SerialPort::Close() {
    if (fd_ < 0) return;
    tcflush(fd_, TCIOFLUSH);
    ::close(fd_);
    fd_ = -1;
}

int SerialPort::Read(char* data, size_t n) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t r = ::read(fd_, data, n);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool SerialPort::WaitReadable(int ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    // A hang-up or error without data gives false.
    return r > 0 && (p.revents & POLLIN);
}

bool SerialPort::Write(const char* data, size_t n) {
    if (fd_ < 0) return false;
    // 100 bytes get 100 + 2,000 = 2,100 ms in all, however many partial writes it takes.
    const int64_t deadline = MonotonicMs() + static_cast<int64_t>(n) + 2000;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // Only a real error ends the write here; a full buffer waits below for room, within what
        // is left of the deadline.
        if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        (void)::poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

// Several breaks between two calls are reported as one.
bool SerialPort::BreakSeen() {
    if (fd_ < 0 || breaks_ < 0) return false;
    const int b = BreakCount(fd_);
    if (b < 0 || b == breaks_) return false;
    breaks_ = b;
    return true;
}

} // namespace plat
