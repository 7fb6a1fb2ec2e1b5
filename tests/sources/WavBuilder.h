/*
 * WavBuilder's chunk calls append finished chunks to one buffer in the order they are made and
 * return the builder, so a file is written as a chain that ends in build, which puts the RIFF
 * header in front. The sample helpers (pcm8 to float32) turn values into the bytes a data chunk
 * holds. Sizes, counts and field values go in as given, which is how the tests get broken files.
 * TempFolder puts the result on disk and removes it afterwards.
 */
#pragma once

// Builds small RIFF/WAVE files byte by byte, including malformed ones.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvello::test
{

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest bytes of value, least significant first, and drops the rest: 0x1234 in 2 bytes
// becomes 34 12. bytes may be at most 8, since a shift by 64 is undefined.
inline void appendLittleEndian (Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

// 8-bit WAVE audio is unsigned with silence at 128, so callers pass 0 to 255.
inline Bytes pcm8 (std::initializer_list<int> samples)
{
    Bytes out;
    for (int s : samples)
        out.push_back (static_cast<std::uint8_t> (s));
    return out;
}

// The cast keeps the two's complement bits: -1 becomes FF FF and -32768 becomes 00 80.
inline Bytes pcm16 (const std::vector<int>& samples)
{
    Bytes out;
    for (int s : samples)
        appendLittleEndian (out, static_cast<std::uint16_t> (s), 2);
    return out;
}

inline Bytes pcm24 (const std::vector<int>& samples)
{
    Bytes out;
    for (int s : samples)
        appendLittleEndian (out, static_cast<std::uint32_t> (s) & 0xFFFFFFu, 3);
    return out;
}

// Takes 64-bit values so that both ends of the 32-bit range can be written as plain literals.
inline Bytes pcm32 (const std::vector<std::int64_t>& samples)
{
    Bytes out;
    for (auto s : samples)
        appendLittleEndian (out, static_cast<std::uint32_t> (s), 4);
    return out;
}

inline Bytes float32 (const std::vector<float>& samples)
{
    Bytes out;
    for (float s : samples)
    {
        std::uint32_t bits;
        // Copies the bit pattern, so a NaN reaches the file as it is; 1.0f is stored as 00 00 80
        // 3F.
        std::memcpy (&bits, &s, 4);
        appendLittleEndian (out, bits, 4);
    }
    return out;
}

class WavBuilder
{
public:
    static constexpr std::uint16_t pcm = 1;
    static constexpr std::uint16_t ieeeFloat = 3;
    static constexpr std::uint16_t extensible = 0xFFFE;

    /** A chunk; declaredSize overrides the size field; pad adds the RIFF pad byte to odd bodies. */
    WavBuilder& chunk (const char* id, const Bytes& body, std::optional<std::uint32_t> declaredSize = {}, bool pad = true)
    {
        // id must have at least four characters, so short names carry their space, as in "fmt ".
        chunks.insert (chunks.end(), id, id + 4);
        appendLittleEndian (chunks, declaredSize.value_or (static_cast<std::uint32_t> (body.size())), 4);
        chunks.insert (chunks.end(), body.begin(), body.end());
        // The pad byte isn't counted in the size field: a 13-byte body is stored with size 13 and
        // takes 14 bytes. The real body length decides, not declaredSize.
        if (pad && (body.size() & 1) != 0)
            chunks.push_back (0);
        return *this;
    }

    WavBuilder& format (std::uint16_t tag, int channels, int rate, int bits, std::optional<int> blockAlign = {})
    {
        return chunk ("fmt ", formatBody (tag, channels, rate, bits, blockAlign));
    }

    /** WAVE_FORMAT_EXTENSIBLE with the given sub-format code and the standard GUID tail. */
    WavBuilder& extensibleFormat (std::uint16_t subFormat, int channels, int rate, int bits, bool validGuid = true)
    {
        // The 16 common bytes, followed by a 24-byte extension: the 2-byte cbSize and the 22 bytes
        // it counts (2 + 4 + 2 + 14).
        Bytes body = formatBody (extensible, channels, rate, bits, {});
        appendLittleEndian (body, 22, 2);       // cbSize
        appendLittleEndian (body, static_cast<std::uint64_t> (bits), 2);
        appendLittleEndian (body, channels == 2 ? 3 : 4, 4); // speaker mask
        appendLittleEndian (body, subFormat, 2);
        const std::uint8_t tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        body.insert (body.end(), tail, tail + 14);
        // Changing one byte of the tail keeps the sub-format code valid, so only a reader that
        // compares the whole GUID notices.
        if (! validGuid)
            body.back() ^= 0xFF;
        return chunk ("fmt ", body);
    }

    WavBuilder& data (const Bytes& samples, std::optional<std::uint32_t> declaredSize = {})
    {
        return chunk ("data", samples, declaredSize);
    }

    /** A "smpl" chunk; loopCount overrides the stored count. */
    WavBuilder& sampler (int unityNote, const std::vector<std::pair<std::int32_t, std::int32_t>>& loops,
                         std::optional<std::int32_t> loopCount = {}, std::uint32_t pitchFraction = 0,
                         std::uint32_t loopType = 0)
    {
        // Nine 4-byte fields make a 36-byte head, and each loop adds a record of 24 bytes.
        Bytes body;
        appendLittleEndian (body, 0, 4);            // manufacturer
        appendLittleEndian (body, 0, 4);            // product
        appendLittleEndian (body, 22676, 4);        // sample period
        appendLittleEndian (body, static_cast<std::uint32_t> (unityNote), 4);
        appendLittleEndian (body, pitchFraction, 4);
        appendLittleEndian (body, 0, 4);            // SMPTE format
        appendLittleEndian (body, 0, 4);            // SMPTE offset
        // An override changes the stored number only; the records written below still follow
        // loops.
        appendLittleEndian (body, static_cast<std::uint32_t> (loopCount.value_or (static_cast<std::int32_t> (loops.size()))), 4);
        appendLittleEndian (body, 0, 4);            // sampler data
        std::uint32_t id = 0;
        for (const auto& [start, end] : loops)
        {
            appendLittleEndian (body, id++, 4);
            appendLittleEndian (body, loopType, 4);  // 0 forward, 1 alternating, 2 backward
            appendLittleEndian (body, static_cast<std::uint32_t> (start), 4);
            // The last frame the loop plays, not one past it; -1 is stored as 0xFFFFFFFF.
            appendLittleEndian (body, static_cast<std::uint32_t> (end), 4);
            appendLittleEndian (body, 0, 4);
            appendLittleEndian (body, 0, 4);
        }
        return chunk ("smpl", body);
    }

    /** The whole file; riffSize overrides the RIFF size field. */
    Bytes build (std::optional<std::uint32_t> riffSize = {}) const
    {
        Bytes out { 'R', 'I', 'F', 'F' };
        // The RIFF size counts what follows the field: 4 bytes for "WAVE" and the chunks. The
        // first chunk therefore starts at byte 12.
        appendLittleEndian (out, riffSize.value_or (static_cast<std::uint32_t> (4 + chunks.size())), 4);
        out.insert (out.end(), { 'W', 'A', 'V', 'E' });
        out.insert (out.end(), chunks.begin(), chunks.end());
        return out;
    }

private:
    static Bytes formatBody (std::uint16_t tag, int channels, int rate, int bits, std::optional<int> blockAlign)
    {
        // Stereo at 24 bits gives 2 * 24 / 8 = 6 bytes a frame. An explicit align is stored even
        // if it contradicts the other fields, and the byte rate below follows it.
        const int align = blockAlign.value_or (channels * bits / 8);
        Bytes body;
        appendLittleEndian (body, tag, 2);
        appendLittleEndian (body, static_cast<std::uint64_t> (channels), 2);
        appendLittleEndian (body, static_cast<std::uint64_t> (rate), 4);
        appendLittleEndian (body, static_cast<std::uint64_t> (rate) * static_cast<std::uint64_t> (align), 4);
        appendLittleEndian (body, static_cast<std::uint64_t> (align), 2);
        appendLittleEndian (body, static_cast<std::uint64_t> (bits), 2);
        return body;
    }

    Bytes chunks;
};

// A scratch folder removed with its contents at the end of the test.
class TempFolder
{
public:
    TempFolder()
    {
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter separates
        // the folders within one process.
        folder = std::filesystem::temp_directory_path()
               / ("orvello-sources-" + std::to_string (getpid()) + "-" + std::to_string (counter++));
        std::filesystem::create_directories (folder);
    }

    ~TempFolder()
    {
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::string write (const std::string& name, const Bytes& bytes) const
    {
        const auto path = (folder / name).string();
        if (std::FILE* f = std::fopen (path.c_str(), "wb"))
        {
            // An empty vector still creates the file, with length 0.
            if (! bytes.empty())
                std::fwrite (bytes.data(), 1, bytes.size(), f);
            std::fclose (f);
        }
        return path;
    }

    // Only forms the path and creates nothing, so it also serves to name a file that doesn't
    // exist.
    std::string file (const std::string& name) const { return (folder / name).string(); }

private:
    std::filesystem::path folder;
};

} // namespace orvello::test
