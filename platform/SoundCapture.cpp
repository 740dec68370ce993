#include "SoundCapture.h"

#include <alsa/asoundlib.h>
#include <cerrno>

namespace plat {

namespace {
snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }
} // namespace

SoundCapture::~SoundCapture() { Close(); }

bool SoundCapture::Open(const std::string& device, std::size_t blockBytes, BlockHandler onBlock) {
    Close();
    error_.clear();
    if (blockBytes == 0) {
        error_ = "empty block";
        return false;
    }
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (rc < 0) {
        error_ = snd_strerror(rc);
        return false;
    }
    // The plug layer converts from whatever the card offers; a block of
    // blockBytes frames is one period.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_MU_LAW, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 1,
                            static_cast<unsigned>(blockBytes * 1000000 / 8000 * 2));
    if (rc < 0) {
        error_ = snd_strerror(rc);
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    blockBytes_ = blockBytes;
    onBlock_ = std::move(onBlock);
    stop_ = false;
    overruns_ = 0;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SoundCapture::Close() {
    if (!pcm_) return;
    // The thread's waits are bounded: it sees the stop within one.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    snd_pcm_close(Pcm(pcm_));
    pcm_ = nullptr;
}

void SoundCapture::Run() {
    std::vector<uint8_t> block(blockBytes_);
    std::size_t filled = 0;
    while (!stop_) {
        // Bounded waits, so a stop is seen even when the device stalls.
        const int ready = snd_pcm_wait(Pcm(pcm_), 250);
        if (stop_) break;
        if (ready < 0) {
            if (snd_pcm_recover(Pcm(pcm_), ready, 1) < 0) break;
            ++overruns_;
            continue;
        }
        if (ready == 0) continue;
        const snd_pcm_sframes_t n =
            snd_pcm_readi(Pcm(pcm_), block.data() + filled, static_cast<snd_pcm_uframes_t>(block.size() - filled));
        if (n == -EAGAIN) continue;
        if (n < 0) {
            // An overrun (or a suspend) is recovered; the block goes on
            // where it was.
            if (stop_ || snd_pcm_recover(Pcm(pcm_), static_cast<int>(n), 1) < 0) break;
            ++overruns_;
            continue;
        }
        filled += static_cast<std::size_t>(n);
        if (filled == block.size()) {
            if (onBlock_) onBlock_(block.data(), block.size());
            filled = 0;
        }
    }
}

} // namespace plat
