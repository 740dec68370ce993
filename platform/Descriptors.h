#pragma once
// The process's descriptors running out: how a caller tells it from an
// error code, and one descriptor kept aside for the moment it happens.

namespace plat {

// Raises the process's soft limit of open descriptors to its hard limit,
// once at a program's start: the common soft limit of 1,024 is soon reached
// by a recorder of many cameras, their files and their stations, while the
// hard limit is what the system lets it have. The limit now in force (-1
// when it cannot be read).
long RaiseDescriptorLimit();

// True when the system's error code says the process (or the whole system)
// has no descriptor or socket memory left: a retry at once fails again.
bool OutOfDescriptors(int error);

// One descriptor held in reserve, from Retake() to Release(). When every
// other one is taken, giving it back lets the holder open one file (write a
// journal line, say); it is taken again afterwards, as soon as one is free.
class SpareDescriptor {
public:
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Gives the descriptor back to the system (nothing when not held).
    void Release();
    // Takes one again when not held; false when none was to be had.
    bool Retake();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace plat
