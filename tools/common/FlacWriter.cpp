/*
 * Turns interleaved float frames into a 16-bit FLAC file through libFLAC. The input is checked and
 * the encoder configured before any file is opened; the samples are then converted and encoded
 * block by block into a temporary file, which takes the final name once the encoder has finished.
 */
#include "FlacWriter.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace sonabrix::tools
{

// Scales by 32767, so 1.0 gives 32767 and -1.0 gives -32767; -32768 comes only from input slightly
// below -1.0. An over such as 1.2 scales to about 39320 and is held at 32767.
short floatToPcm16 (float x)
{
    // NaN and both infinities become silence; a NaN would pass the two range checks below and
    // reach a cast that is undefined for it.
    if (! std::isfinite (x))
        return 0;
    const float scaled = std::nearbyint (x * 32767.0f);
    if (scaled > 32767.0f)
        return 32767;
    if (scaled < -32768.0f)
        return -32768;
    return static_cast<short> (scaled);
}

namespace
{
struct EncoderDeleter
{
    void operator() (FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete (e); }
};
} // namespace

bool writeFlac16 (const std::string& path,
                  const std::vector<float>& interleaved,
                  int channels,
                  std::string& error,
                  const FlacWriteOptions& options)
{
    // FLAC carries one to eight channels. Checking this first also keeps a zero count out of the
    // modulo and division below.
    if (channels < 1 || channels > 8)
    {
        error = "unsupported channel count " + std::to_string (channels);
        return false;
    }
    if (interleaved.size() % static_cast<size_t> (channels) != 0)
    {
        error = "sample count is not a whole number of frames";
        return false;
    }
    const size_t frames = interleaved.size() / static_cast<size_t> (channels);

    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc (FLAC__stream_encoder_new());
    if (! enc)
    {
        error = "cannot create FLAC encoder";
        return false;
    }

    auto* e = enc.get();
    // libFLAC accepts these settings only before the encoder is initialised. The chain stops at
    // the first one refused.
    bool ok = FLAC__stream_encoder_set_channels (e, static_cast<unsigned> (channels))
           && FLAC__stream_encoder_set_bits_per_sample (e, 16)
           && FLAC__stream_encoder_set_sample_rate (e, static_cast<unsigned> (options.sampleRate))
           && FLAC__stream_encoder_set_compression_level (e, static_cast<unsigned> (options.compressionLevel))
           && FLAC__stream_encoder_set_total_samples_estimate (e, frames)
           && FLAC__stream_encoder_set_verify (e, false);
    if (! ok)
    {
        error = "cannot configure FLAC encoder";
        return false;
    }

    // Unique per process so parallel writers never share a temp file.
    const std::string tmp = path + ".part" + std::to_string (static_cast<long> (getpid()));

    if (FLAC__stream_encoder_init_file (e, tmp.c_str(), nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        error = "cannot open " + tmp + " for writing";
        return false;
    }

    constexpr size_t block = 4096;
    std::vector<FLAC__int32> pcm (block * static_cast<size_t> (channels));
    for (size_t start = 0; start < frames && ok; start += block)
    {
        // The last block may be short: 10000 frames go out as 4096, 4096 and 1808.
        const size_t n = std::min (block, frames - start);
        const float* src = interleaved.data() + start * static_cast<size_t> (channels);
        for (size_t i = 0; i < n * static_cast<size_t> (channels); ++i)
            pcm[i] = floatToPcm16 (src[i]);
        ok = FLAC__stream_encoder_process_interleaved (e, pcm.data(), static_cast<unsigned> (n));
    }

    // Called even after a failed block, because finishing also closes the file, which must happen
    // before it is removed or renamed.
    const bool finished = FLAC__stream_encoder_finish (e);
    if (! ok || ! finished)
    {
        error = std::string ("FLAC encoding failed: ")
              + FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state (e)];
        std::remove (tmp.c_str());
        return false;
    }

    // The temporary file sits in the same directory, so the rename stays on one filesystem and
    // replaces an existing file in one step.
    if (std::rename (tmp.c_str(), path.c_str()) != 0)
    {
        error = "cannot rename " + tmp + " to " + path;
        std::remove (tmp.c_str());
        return false;
    }
    return true;
}

} // namespace sonabrix::tools
