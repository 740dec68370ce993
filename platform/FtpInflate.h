#pragma once
// The receiving side of MODE Z (a zlib stream on the data connection): bytes
// in as they come, inflated bytes out in bounded pieces, so an upload never
// has to sit whole in memory and a small hostile stream cannot make the
// server hold a large one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace plat::ftp {

class Inflater {
public:
    // Receives each inflated piece; answers false to stop (a file full).
    using Sink = std::function<bool(std::string_view)>;

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False on a corrupt stream or when the sink stopped; later calls then
    // answer false too. Bytes after the end of the stream are ignored.
    bool Feed(std::string_view compressed, const Sink& sink);
    // True when the stream reached its end marker.
    bool Finished() const { return finished_; }
    uint64_t Produced() const { return produced_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool failed_ = false;
    bool finished_ = false;
    uint64_t produced_ = 0;
};

// A whole zlib stream of data at level 1..9 (for tests and for clients of ours).
std::string Deflate(std::string_view data, int level);

} // namespace plat::ftp
