// CComm: the bridge's serial port with its receive thread (POSIX termios).
//
// The receive thread appends what the port delivers to a 10240-byte receive buffer; the
// parser takes bytes from its front. One lock guards the buffer and its fill count. When a
// chunk does not fit, the buffer is emptied first and the chunk becomes its content: older
// unparsed data is dropped, never the newest.
//
// A pseudo-terminal behaves as a serial line here, with two differences the code allows
// for: DTR and RTS cannot be set (harmless), and when the far side closes, the port reports
// a hang-up for ever: the receive thread then stops and the port counts as lost.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Port settings (one global record, ext_stSerialPort in serial_bridge.h). Flow-control
// bit 1 is CTS/RTS flow, bit 2 XON/XOFF (0x11 / 0x13); bit 0 (DSR flow and DTR
// handshake) has no counterpart on this platform. With 0 the line runs with DTR and RTS on
// and no flow control.
struct SerialPortSettings {
    std::uint8_t byPort = 0;
    std::uint8_t byFlowControl = 0;
    int nDataBits = 8;
    char cParity = 'N';
    int nStopBits = 1;
    int nBaudRate = 115200;
};

class CComm {
public:
    static constexpr int kReceiveBufferSize = 10240;
    static constexpr int kReadChunk = 4095;
    static constexpr int kWriteTimeoutMs = 1000;

    CComm() = default;
    ~CComm();
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    // Opens device (a terminal device, e.g. /dev/ttyUSB0 or a pty slave) for reading and
    // writing, exclusively, applies the settings, empties both queues and starts the
    // receive thread. 1 on success, 0 otherwise (nothing left open).
    int Open(const std::string& device, const SerialPortSettings& settings);
    // The same port over a byte pipe in memory (tests, fuzzing): what is written goes to
    // sink, what the far side sends arrives through AppendReceived, as the receive thread
    // would deliver it; no device, no thread. 1.
    using WriteSink = std::function<void(const std::uint8_t* bytes, int count)>;
    int OpenInMemory(const std::string& name, WriteSink sink);

    // Writes count bytes, waiting at most 1 s in all for the port to take them. 1 when all
    // were written, 0 when the port refused them or is not open.
    int Write(const std::uint8_t* bytes, int count);

    // Copies up to count bytes from the front of the receive buffer into destination and
    // removes them; returns how many were copied.
    int TakeReceived(int count, std::uint8_t* destination);
    // Drops every byte received and not yet taken.
    void DiscardReceived();
    // Appends a chunk under the buffer's overflow rule (the receive thread's path).
    void AppendReceived(const std::uint8_t* bytes, std::size_t count);

    // Stops and joins the receive thread, drops DTR and RTS, empties the queues and closes
    // the port. Safe to call twice.
    void Close();

    bool IsConnected() const { return m_bConnected; }
    // The far side went away (device unplugged, pty closed): nothing more will arrive.
    bool IsPortLost() const { return m_bPortLost; }
    int ReceivedCount() const;
    std::uint64_t TotalReceived() const { return m_nTotalReceived; }
    const std::string& DeviceName() const { return m_strDevice; }

private:
    void ReceiveThread();

    WriteSink m_inMemory; // set: the port is the byte pipe in memory
    int m_nFd = -1;
    int m_nWakeFd = -1; // eventfd that stops the receive thread's wait
    std::string m_strDevice;
    std::thread m_thread;
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bPortLost{false};
    std::atomic<std::uint64_t> m_nTotalReceived{0};

    mutable std::mutex m_mutexReceive; //!< Protects m_byReceive and m_nReceived
    std::array<std::uint8_t, kReceiveBufferSize> m_byReceive{};
    int m_nReceived = 0;
};
