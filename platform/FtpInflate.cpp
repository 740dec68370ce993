/*
 * Wraps zlib to inflate a stream piece by piece through a fixed buffer, and to deflate a whole
 * block at once. Inflater's z_stream carries the decoder's state from one Feed to the next, while
 * failed_ and finished_ make an outcome final.
 */
#include "platform/FtpInflate.h"

#include <zlib.h>

#include <string>

namespace plat::ftp {

struct Inflater::State {
    z_stream z{};
    bool ready = false;
    ~State() {
        // inflateEnd may only follow a successful inflateInit.
        if (ready) inflateEnd(&z);
    }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
    state_->ready = inflateInit(&state_->z) == Z_OK;
    failed_ = !state_->ready;
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
Inflater::~Inflater() = default;

bool Inflater::Feed(std::string_view compressed, const Sink& sink) {
    if (failed_) return false;
    if (finished_) return true;
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    unsigned char out[16384];
    // A full output buffer may mean zlib holds more output even with all input consumed, so the
    // loop goes round again.
    while (z.avail_in > 0 || z.avail_out == 0) {
        z.next_out = out;
        z.avail_out = sizeof out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            failed_ = true;
            return false;
        }
        const size_t n = sizeof out - z.avail_out;
        produced_ += n;
        if (n > 0 && !sink(std::string_view(reinterpret_cast<const char*>(out), n))) {
            failed_ = true;
            return false;
        }
        if (rc == Z_STREAM_END) {
            finished_ = true;
            return true;
        }
        // Z_BUF_ERROR means no progress was possible, not corruption: the next Feed carries on.
        if (rc == Z_BUF_ERROR || (n == 0 && z.avail_in == 0)) break;
    }
    return true;
}

std::string Deflate(std::string_view data, int level) {
    // Worst-case size going in; compress2 overwrites it with the real one, to which out is then
    // cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace plat::ftp
