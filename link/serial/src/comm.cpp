/*
 * Runs a terminal device as a byte pipe with a receive thread of its own. Open sets up the
 * descriptor and starts the thread, which sleeps in poll() and hands arriving bytes to
 * AppendReceived; the parser's side fetches them with TakeReceived, and Write runs in the caller's
 * thread against a deadline. Close wakes the thread through an eventfd and joins it before the
 * descriptors go. In memory mode there is no descriptor and no thread, and Write calls the sink
 * directly.
 */
#include "link/serial/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/usb_protocol.h"

namespace {

// A rate not listed here runs at 115200 instead of making the open fail.
speed_t BaudConstant(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

bool ApplySettings(int fd, const SerialPortSettings& settings) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // Raw mode has switched off echo, line editing and byte translation, so binary frames pass
    // unchanged. CLOCAL ignores the carrier line, CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // These fields are cleared first because the lines below only OR bits in; what an earlier user
    // of the port left set would otherwise mix with the new values.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= settings.nDataBits == 7 ? CS7 : CS8;
    if (settings.cParity == 'E' || settings.cParity == 'O')
        tio.c_cflag |= PARENB | (settings.cParity == 'O' ? PARODD : 0);
    if (settings.nStopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.byFlowControl & 0x02)
        tio.c_cflag |= CRTSCTS;
    // With XON/XOFF off, 0x11 and 0x13 have to pass as ordinary data bytes, since node values can
    // contain them.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (settings.byFlowControl & 0x04) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_cc[VSTART] = 0x11;
        tio.c_cc[VSTOP] = 0x13;
    }
    // Reads return at once with what is there; the receive thread waits in poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = BaudConstant(settings.nBaudRate);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// DTR and RTS: a pty has no modem lines and refuses; that is harmless.
void SetModemLines(int fd, bool on) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

} // namespace

// The thread must be joined before its std::thread member is destroyed, or the program would
// terminate.
CComm::~CComm() {
    Close();
}

// The members are set only after every step that can fail has passed. Until then the descriptors
// are locals, closed on each failing path, so a failed open leaves the object closed.
int CComm::Open(const std::string& device, const SerialPortSettings& settings) {
    Close();
    // O_NONBLOCK keeps the open from waiting for a carrier and lets Write time out instead of
    // hanging; O_NOCTTY keeps the device from becoming the process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Only a terminal, and only one user of it at a time.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
        !ApplySettings(fd, settings)) {
        ::close(fd);
        return 0;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return 0;
    }
    if (settings.byFlowControl == 0)
        SetModemLines(fd, true);
    ::tcflush(fd, TCIOFLUSH);

    m_nFd = fd;
    m_nWakeFd = wake;
    m_strDevice = device;
    DiscardReceived();
    m_bPortLost = false;
    // Must be true before the thread starts: its loop ends as soon as it reads false. The
    // descriptors above are set first for the same reason, as the thread reads them without a
    // lock.
    m_bConnected = true;
    m_thread = std::thread([this] { ReceiveThread(); });
    return 1;
}

int CComm::OpenInMemory(const std::string& name, WriteSink sink) {
    Close();
    m_inMemory = std::move(sink);
    m_strDevice = name;
    DiscardReceived();
    m_bPortLost = false;
    m_bConnected = true;
    return 1;
}

int CComm::Write(const std::uint8_t* bytes, int count) {
    // The sink is tested first because m_nFd is -1 in memory mode and the check below would refuse
    // the write.
    if (m_inMemory && m_bConnected && count >= 0 && (count == 0 || bytes != nullptr)) {
        m_inMemory(bytes, count);
        return 1;
    }
    if (m_nFd < 0 || !m_bConnected || count < 0 || (count > 0 && bytes == nullptr))
        return 0;
    // One deadline for the whole call: a port that takes a few bytes at a time does not extend it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    int sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(m_nFd, bytes + sent, static_cast<std::size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full output queue is the one error worth waiting for. On any other the call fails, and
        // bytes already accepted stay sent.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return 0;
        pollfd out{m_nFd, POLLOUT, 0};
        // A timeout or an interrupted wait leaves revents at 0; the loop then tries the write
        // again, and the deadline check ends it.
        if (::poll(&out, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return 0;
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL))
            return 0;
    }
    return 1;
}

int CComm::TakeReceived(int count, std::uint8_t* destination) {
    if (count <= 0 || destination == nullptr)
        return 0;
    std::lock_guard lock(m_mutexReceive);
    const int taken = std::min(count, m_nReceived);
    std::memcpy(destination, m_byReceive.data(), static_cast<std::size_t>(taken));
    // The rest moves to the front, and memmove is needed because the ranges can overlap: with 100
    // bytes held and 60 taken, the last 40 move to offset 0.
    std::memmove(m_byReceive.data(), m_byReceive.data() + taken,
                 static_cast<std::size_t>(m_nReceived - taken));
    m_nReceived -= taken;
    return taken;
}

// Empties only this buffer; bytes still queued in the driver arrive later as usual.
void CComm::DiscardReceived() {
    std::lock_guard lock(m_mutexReceive);
    m_nReceived = 0;
}

void CComm::AppendReceived(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0)
        return;
    // Counts what arrived, including bytes the overflow rule then drops.
    m_nTotalReceived += count;
    // A chunk larger than the whole buffer keeps its newest part.
    if (count > static_cast<std::size_t>(kReceiveBufferSize)) {
        // Of 12000 bytes the first 1760 are skipped and the last 10240 kept.
        bytes += count - kReceiveBufferSize;
        count = kReceiveBufferSize;
    }
    std::lock_guard lock(m_mutexReceive);
    // With 10000 bytes held, a chunk of 500 would make 10500, so the count goes to 0 and the
    // buffer then holds just those 500.
    if (static_cast<std::size_t>(m_nReceived) + count >
        static_cast<std::size_t>(kReceiveBufferSize))
        m_nReceived = 0;
    std::memcpy(m_byReceive.data() + m_nReceived, bytes, count);
    m_nReceived += static_cast<int>(count);
}

int CComm::ReceivedCount() const {
    std::lock_guard lock(m_mutexReceive);
    return m_nReceived;
}

// The order matters: clear the flag, wake the thread, join it, and only then close the descriptors
// it uses. It must not be called from the receive thread, which cannot join itself.
void CComm::Close() {
    const bool wasOpen = m_nFd >= 0;
    m_bConnected = false;
    m_inMemory = nullptr;
    // The thread waits in poll() without a timeout; on a silent line the join below would never
    // return without this wake-up.
    if (m_nWakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_nWakeFd, &one, sizeof one);
    }
    // Also needed after the thread has ended by itself on a lost port, as it stays joinable until
    // joined.
    if (m_thread.joinable())
        m_thread.join();
    if (wasOpen) {
        SetModemLines(m_nFd, false);
        ::tcflush(m_nFd, TCIOFLUSH);
        ::close(m_nFd);
        m_nFd = -1;
    }
    if (m_nWakeFd >= 0) {
        ::close(m_nWakeFd);
        m_nWakeFd = -1;
    }
}

void CComm::ReceiveThread() {
    std::array<std::uint8_t, kReadChunk> chunk{};
    while (m_bConnected) {
        pollfd fds[2] = {{m_nFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LinkDebugLine("ERROR33\n");
            break;
        }
        if (fds[1].revents != 0 || !m_bConnected)
            break;
        bool lost = (fds[0].revents & (POLLERR | POLLNVAL)) != 0;
        // A hang-up is read from as well, so the last bytes sent before the far side closed still
        // reach the buffer.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            // Everything the driver has queued, chunk by chunk.
            for (;;) {
                const ssize_t n = ::read(m_nFd, chunk.data(), chunk.size());
                if (n > 0) {
                    AppendReceived(chunk.data(), static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // With VMIN and VTIME 0 a terminal answers 0 when nothing is queued, so
                // only a hang-up with nothing left to read means the far side is gone.
                if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                    lost = lost || (fds[0].revents & POLLHUP) != 0;
                    break;
                }
                lost = true; // EIO: the device went away
                break;
            }
        }
        if (lost) {
            // m_bConnected stays true, so a lost port still counts as connected until Close;
            // IsPortLost tells the two apart. Leaving the loop avoids spinning on a poll() that
            // would return at once each time.
            m_bPortLost = true;
            LinkDebugLine("Serial port lost: " + m_strDevice + "\n");
            break;
        }
    }
}
