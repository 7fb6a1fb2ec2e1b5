#pragma once

#include "engine/MZone.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

// What the importer targets share: a tiny sample to map and the checks of the zones made.
namespace orvello::fuzz
{
inline void putWord (std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xff);
}

// 64 frames of 16-bit mono at 22050 Hz with root key 62 and a forward loop over frames 16..47:
// enough for the importers' loop, key and envelope mapping without a sample library.
inline std::string tinyWave()
{
    std::string data;
    for (int i = 0; i < 64; ++i)
        putWord (data, static_cast<std::uint32_t> (static_cast<std::int16_t> (std::lround (8000.0 * std::sin (i * 0.4)))), 2);
    std::string smpl;
    for (std::uint32_t word : { 0u, 0u, 45351u, 62u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 16u, 47u, 0u, 0u })
        putWord (smpl, word, 4);
    std::string body = "WAVEfmt ";
    putWord (body, 16, 4);
    for (std::uint32_t word : { 1u, 1u })
        putWord (body, word, 2);
    putWord (body, 22050, 4);
    putWord (body, 44100, 4);
    putWord (body, 2, 2);
    putWord (body, 16, 2);
    body += "data";
    putWord (body, static_cast<std::uint32_t> (data.size()), 4);
    body += data + "smpl";
    putWord (body, static_cast<std::uint32_t> (smpl.size()), 4);
    body += smpl;
    std::string file = "RIFF";
    putWord (file, static_cast<std::uint32_t> (body.size()), 4);
    return file + body;
}

inline bool writeText (const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool> (out.flush());
}

// Every zone holds values the player can use: keys and velocities in range, points inside
// the sample, levels and times that are numbers. Null when it does.
inline const char* zoneProblem (const ZoneRecord& r)
{
    if (r.keyLow < 0 || r.keyHigh > 127 || r.rootKey < 0 || r.rootKey > 127)
        return "key out of range";
    if (r.velocityLow < 0 || r.velocityHigh > 127)
        return "velocity out of range";
    if (r.playMode < 0 || r.playMode > 2)
        return "unknown play mode";
    if (r.startFrame > r.endFrame || (r.playMode == 2 && r.loopStart >= r.loopEnd))
        return "points out of order";
    if (! std::isfinite (r.volumeDb) || ! std::isfinite (r.fineTune) || ! (r.pan >= -1.0f && r.pan <= 1.0f))
        return "volume, tune or pan no number in range";
    for (const float time : { r.attack, r.decay, r.release })
        if (! std::isfinite (time) || time < 0.0f)
            return "envelope time no number in range";
    if (! (r.sustainDb <= 0.0f))
        return "sustain above full level";
    return nullptr;
}
} // namespace orvello::fuzz
