#pragma once
// A file written by appending (snapshots cut from a stream): created when
// absent, never through a symbolic link. Closed when the object goes.
#include <cstddef>

namespace plat {

class AppendFile {
public:
    enum class Result { Opened, Link, Failed };

    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending (mode 0640 when created). Link: a symbolic
    // link sits at the path and was not followed; Failed: any other error
    // (a missing folder, no right), worth retrying later. Closes first.
    Result Open(const char* path);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes all n bytes; false when the file is not open or the write failed.
    bool Write(const void* data, size_t n);
    void Close();

private:
    int fd_ = -1;
};

} // namespace plat
