#pragma once
// Capture from the machine's sound card through ALSA: 8 kHz, one channel,
// G.711 mu-law bytes, handed over in blocks of a fixed size by a thread of
// its own. An overrun is recovered and capture goes on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace plat {

class SoundCapture {
public:
    // Called on the capture thread with each filled block.
    using BlockHandler = std::function<void(const uint8_t* data, std::size_t length)>;

    SoundCapture() = default;
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Opens the PCM ("default": the user's ALSA configuration) as 8 kHz mono
    // mu-law and starts the thread that fills blockBytes-byte blocks. False
    // when it cannot; Error() then says why.
    bool Open(const std::string& device, std::size_t blockBytes, BlockHandler onBlock);
    // Stops the thread and closes the PCM.
    void Close();
    bool IsOpen() const { return pcm_ != nullptr; }
    const std::string& Error() const { return error_; }
    // Overruns recovered since the opening.
    int Overruns() const { return overruns_.load(); }

private:
    void Run();

    void* pcm_ = nullptr; // snd_pcm_t
    std::size_t blockBytes_ = 0;
    BlockHandler onBlock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> overruns_{0};
    std::string error_;
};

} // namespace plat
