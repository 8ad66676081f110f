// Writing and reading sound files in tests, through libsndfile.
#ifndef ZEKT_TESTS_SOUND_SUPPORT_H
#define ZEKT_TESTS_SOUND_SUPPORT_H

#include <sndfile.h>

#include <string>
#include <vector>

namespace soundtest {

/// Writes interleaved samples to `path` in `format`. With `clip`, libsndfile
/// clips samples beyond full scale for integer encodings, which then scale by
/// 2^(bits-1) as they read. Empty on success, else why it failed.
inline std::string writeSamples(const std::string& path, int format, int channels, int rate,
                                const std::vector<float>& samples, bool clip) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return path + ": " + sf_strerror(nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, clip ? SF_TRUE : SF_FALSE);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
    sf_close(f);
    return "";
}

/// All of a file's samples, read to its end (a file written down a pipe may
/// not know its length), with its header in *info. Empty with the reason in
/// *error when it cannot be opened.
inline std::vector<float> readSamples(const std::string& path, SF_INFO* info, std::string* error) {
    *info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) {
        *error = path + ": " + sf_strerror(nullptr);
        return {};
    }
    std::vector<float> s, chunk(4096 * static_cast<size_t>(info->channels));
    sf_count_t n;
    while ((n = sf_readf_float(f, chunk.data(), 4096)) > 0)
        s.insert(s.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * info->channels));
    sf_close(f);
    return s;
}

}  // namespace soundtest

#endif
