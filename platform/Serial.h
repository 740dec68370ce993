#pragma once
// A serial line (a modem on a COM port): opened exclusively, raw, 8 data
// bits, no parity, one stop bit, no flow control, DTR and RTS on. Reads
// never block; writes are bounded by the time the bytes need plus 2 s.
// A pseudo-terminal works too, so tests put a program of theirs at the far end.
#include <cstddef>
#include <string>

namespace plat {

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    enum class OpenResult { Ok, OpenFailed, SettingsFailed };
    // A device already open elsewhere with exclusive use cannot be opened.
    OpenResult Open(const std::string& path, int baud);
    bool IsOpen() const { return fd_ >= 0; }
    // Drops what waits in both directions and closes.
    void Close();

    // What has arrived, up to n bytes: 0 when nothing, -1 on error.
    int Read(char* data, size_t n);
    // Waits up to ms for bytes to read; true when some are there.
    bool WaitReadable(int ms);
    // Writes every byte within 1 ms per byte plus 2,000 ms; false otherwise.
    bool Write(const char* data, size_t n);
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    // True when the line saw a break since the last call. A device without
    // modem lines (a pseudo-terminal) never reports one.
    bool BreakSeen();

private:
    int fd_ = -1;
    int breaks_ = -1;
};

} // namespace plat
