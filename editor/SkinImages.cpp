/*
 * Decodes PNG, JPEG and GIF data into JUCE images, supplies the built-in skin pictures and unpacks
 * base64 text. The decode function first reads the declared size from the headers and turns away
 * empty or oversized pictures before a decoder reserves pixels; the first byte then picks the
 * decoder. Built-in pictures take a separate path: they are loaded on first use, marked as double
 * resolution and kept. That mark is an image property, which scaleOf reads back.
 */
#include "editor/SkinImages.h"

#include "OrvelloSkinData.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace
{
// Each built-in image is decoded once and released when the framework shuts down. Not through
// the framework's image cache: its purge timer is still running when a host shuts the framework
// down off the message thread.
class BuiltInImages : public juce::DeletedAtShutdown
{
public:
    // Clears the singleton pointer, which would otherwise dangle after shutdown deletes this
    // object.
    ~BuiltInImages() override { clearSingletonInstance(); }

    juce::Image get (const char* data, int size)
    {
        // Held while decoding too, so two threads asking for the same picture don't both decode
        // it.
        const std::scoped_lock hold (lock);
        // The key is the address of the data, not its content. A picture that fails to load leaves
        // an invalid entry and is tried again on the next call.
        auto& image = decoded[data];
        if (! image.isValid())
        {
            image = juce::ImageFileFormat::loadFrom (data, (std::size_t) size);
            SkinImages::setDoubleResolution (image, true);
        }
        return image;
    }

    // The false lets the singleton be created again after it was deleted.
    JUCE_DECLARE_SINGLETON (BuiltInImages, false)

private:
    std::mutex lock;
    std::map<const char*, juce::Image> decoded;
};

JUCE_IMPLEMENT_SINGLETON (BuiltInImages)

juce::Image builtIn (const char* data, int size) { return BuiltInImages::getInstance()->get (data, size); }

std::uint32_t bigEndian32 (const std::uint8_t* p) { return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3]; }
int bigEndian16 (const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
int littleEndian16 (const std::uint8_t* p) { return p[0] | (p[1] << 8); }

bool pngSize (const std::uint8_t* p, std::size_t size, int& width, int& height)
{
    static constexpr std::uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    // The 24 bytes cover the signature, the length and type of the first chunk, and the width and
    // height.
    if (size < 24 || std::memcmp (p, signature, 8) != 0 || std::memcmp (p + 12, "IHDR", 4) != 0)
        return false;
    const auto w = bigEndian32 (p + 16), h = bigEndian32 (p + 20);
    // A value of 0x80000000 or more would turn negative in an int; capped, it stays a huge size
    // that a limit check can refuse.
    width = (int) std::min<std::uint32_t> (w, 0x7FFFFFFF);
    height = (int) std::min<std::uint32_t> (h, 0x7FFFFFFF);
    return true;
}

// The first frame header before the scan data; the decoder sizes its image from it.
bool jpegSize (const std::uint8_t* p, std::size_t size, int& width, int& height)
{
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    std::size_t i = 2;
    while (i + 1 < size)
    {
        if (p[i] != 0xFF)
            return false;
        // A marker may be preceded by several 0xFF fill bytes.
        while (i < size && p[i] == 0xFF)
            ++i;
        if (i >= size)
            return false;
        const int marker = p[i++];
        // These markers stand alone, with no length after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // At the end of the image or the start of the scan data no frame header can follow in
        // time, so there is no size to report.
        if (marker == 0xD9 || marker == 0xDA || i + 2 > size)
            return false;
        const auto length = (std::size_t) bigEndian16 (p + i);
        // C4, C8 and CC lie within the range of the frame headers but are not frame headers
        // themselves.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            // Seven bytes are needed: two of length, one of sample precision, two of height and
            // two of width.
            if (i + 7 > size)
                return false;
            height = bigEndian16 (p + i + 3);
            width = bigEndian16 (p + i + 5);
            return true;
        }
        // The length counts its own two bytes, so a smaller one is malformed. Adding it to i leads
        // to the next marker.
        if (length < 2)
            return false;
        i += length;
    }
    return false;
}

// Where a GIF's first image lies: the decoder sizes the picture from its descriptor (the
// screen size only has to be non-zero) and reads its colours and transparency from the tables
// and the graphic control block before it.
struct GifImage
{
    // Points into the caller's buffer, which has to outlive this struct.
    const std::uint8_t* palette = nullptr;
    int colours = 0;
    // No colour index is negative, so -1 means that nothing is transparent.
    int transparent = -1;
    int width = 0, height = 0;
    bool interlaced = false;
    std::size_t data = 0; // the LZW minimum code size byte
};

bool findGifImage (const std::uint8_t* p, std::size_t size, GifImage& image)
{
    if (size < 13 || (std::memcmp (p, "GIF87a", 6) != 0 && std::memcmp (p, "GIF89a", 6) != 0)
        || littleEndian16 (p + 6) == 0 || littleEndian16 (p + 8) == 0)
        return false;
    std::size_t i = 13;
    if ((p[10] & 0x80) != 0)
    {
        image.palette = p + 13;
        // The three-bit field gives a power of two: 0 means 2 colours and 7 means 256.
        image.colours = 2 << (p[10] & 7);
        i += 3u * (std::size_t) image.colours;
    }
    while (i < size)
    {
        const auto c = p[i++];
        if (c == ';')
            return false;
        if (c == '!')
        {
            // In a graphic control block, i is at the label, i + 1 at the block length, i + 2 at
            // the flags, whose lowest bit announces transparency, and i + 5 at the transparent
            // index.
            if (i + 6 <= size && p[i] == 0xF9 && p[i + 1] >= 4 && (p[i + 2] & 1) != 0)
                image.transparent = p[i + 5];
            ++i; // label
            // An extension is a chain of blocks, each a length byte and that many data bytes; a
            // zero length ends it.
            while (i < size && p[i] != 0)
                i += 1u + p[i];
            ++i;
            continue;
        }
        if (c != ',')
            continue;
        // After the comma come left, top, width and height with two bytes each, then the flags.
        if (i + 9 > size)
            return false;
        image.width = littleEndian16 (p + i + 4);
        image.height = littleEndian16 (p + i + 6);
        const auto flags = p[i + 8];
        image.interlaced = (flags & 0x40) != 0;
        i += 9;
        // The image's own colour table replaces the global one. A truncated table can push i past
        // the end, so the caller has to check data against the size.
        if ((flags & 0x80) != 0)
        {
            image.palette = p + i;
            image.colours = 2 << (flags & 7);
            i += 3u * (std::size_t) image.colours;
        }
        image.data = i;
        return true;
    }
    return false;
}

bool gifSize (const std::uint8_t* p, std::size_t size, int& width, int& height)
{
    GifImage image;
    if (! findGifImage (p, size, image))
        return false;
    width = image.width;
    height = image.height;
    return true;
}

// The framework's GIF reader reads before its buffer on every file; this one reads the first
// image's LZW data within bounds. Pixels the data does not reach stay transparent.
juce::Image decodeGif (const std::uint8_t* p, std::size_t size)
{
    GifImage gif;
    if (! findGifImage (p, size, gif) || gif.width <= 0 || gif.height <= 0 || gif.data >= size)
        return {};
    if (gif.palette != nullptr && gif.palette + 3 * gif.colours > p + size)
        return {};
    const int minimumCodeSize = p[gif.data];
    // Codes start one bit wider than this and the table ends at 12 bits, so 11 is the largest
    // usable value.
    if (minimumCodeSize < 1 || minimumCodeSize > 11)
        return {};

    // The data sub-blocks, joined.
    std::vector<std::uint8_t> data;
    // Codes may straddle two sub-blocks, so the blocks are joined into one bit stream. A last
    // block that claims more than the buffer holds is cut at its end.
    for (std::size_t i = gif.data + 1; i < size && p[i] != 0; i += 1u + p[i])
        data.insert (data.end(), p + i + 1, p + std::min (size, i + 1 + p[i]));

    const auto pixels = (std::size_t) gif.width * (std::size_t) gif.height;
    std::size_t out = 0;
    juce::Image image (juce::Image::ARGB, gif.width, gif.height, true, juce::SoftwareImageType());
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    // Skipped pixels keep the transparent black the image was created with. This covers the
    // transparent index and indices outside the colour table.
    const auto put = [&] (std::size_t row, std::size_t column, int index)
    {
        if (row >= (std::size_t) gif.height || index == gif.transparent || gif.palette == nullptr || index >= gif.colours)
            return;
        const auto* rgb = gif.palette + 3 * index;
        reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer ((int) column, (int) row))->setARGB (255, rgb[0], rgb[1], rgb[2]);
    };

    // With a minimum code size of 8, clear is 256, end is 257, the first free entry is 258 and
    // codes start at 9 bits.
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    int codeSize = minimumCodeSize + 1, next = clear + 2, previous = -1;
    std::uint8_t first = 0;
    std::vector<std::uint16_t> prefix (4096, 0);
    std::vector<std::uint8_t> suffix (4096, 0), stack;
    stack.reserve (4097);
    for (int k = 0; k < clear; ++k)
        suffix[(std::size_t) k] = (std::uint8_t) k;

    std::size_t bit = 0;
    while (out < pixels && bit + (std::size_t) codeSize <= data.size() * 8)
    {
        int code = 0;
        // Codes are packed lowest bit first: a first code of 9 bits takes the whole first byte and
        // the lowest bit of the second as its top bit.
        for (int b = 0; b < codeSize; ++b, ++bit)
            code |= ((data[bit >> 3] >> (bit & 7)) & 1) << b;
        // Resetting next is enough to drop the table, because codes above next are refused below.
        if (code == clear)
        {
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end)
            break;
        const int incoming = code;
        stack.clear();
        if (previous < 0)
        {
            // Right after a clear there is nothing to refer back to, so only a literal is valid.
            if (code >= clear)
                break;
        }
        else if (code > next || (code == next && next >= 4096))
            break;
        else if (code == next)
        {
            // This code names the entry that is only made further down: the previous string
            // followed by its own first byte. That byte is pushed first because the stack is
            // emptied from the top, which makes it the last one written.
            stack.push_back (first);
            code = previous;
        }
        // The walk yields the string from its end to its start. It terminates because an entry's
        // prefix is always a smaller code than the entry itself.
        while (code >= clear)
        {
            stack.push_back (suffix[(std::size_t) code]);
            code = prefix[(std::size_t) code];
        }
        // The literal that ends the walk is the first byte of the string; the new entry below
        // needs it, and so may the next code.
        first = (std::uint8_t) code;
        stack.push_back (first);
        for (auto k = stack.size(); k > 0 && out < pixels; --k, ++out)
        {
            // Interlaced rows arrive in four passes.
            std::size_t row = out / (std::size_t) gif.width;
            if (gif.interlaced)
            {
                const std::size_t h = (std::size_t) gif.height;
                // For a height of 10 the passes have 2, 1 and 2 rows: 0 and 8, then 4, then 2 and
                // 6. The remaining rows are the odd ones, so the sixth row to arrive is row 1.
                const std::size_t pass1 = (h + 7) / 8, pass2 = (h + 3) / 8, pass3 = (h + 1) / 4;
                row = row < pass1 ? row * 8
                    : row < pass1 + pass2 ? (row - pass1) * 8 + 4
                    : row < pass1 + pass2 + pass3 ? (row - pass1 - pass2) * 4 + 2
                    : (row - pass1 - pass2 - pass3) * 2 + 1;
            }
            put (row, out % (std::size_t) gif.width, stack[k - 1]);
        }
        // The new entry is the previous string plus the first byte of this one. The first code
        // after a clear has no previous string and adds nothing.
        if (previous >= 0 && next < 4096)
        {
            prefix[(std::size_t) next] = (std::uint16_t) previous;
            suffix[(std::size_t) next] = first;
            // Codes widen as soon as the next entry no longer fits: when next reaches 512, 9 bits
            // become 10. At 12 bits the width stays, and a full table is used as it is until a
            // clear.
            if (++next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        // The walk has overwritten code, so the value as read was kept in incoming.
        previous = incoming;
    }

    return image;
}
// The framework's PNG and JPEG loaders, as built against the system libraries, return from
// the libraries' error callbacks, which must not return: a damaged file crashes them. These
// read through the libraries' own safe paths instead.
juce::Image decodePng (const void* data, std::size_t size)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&png, data, size) == 0)
    {
        png_image_free (&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA; // a JUCE ARGB pixel's bytes, before premultiplying
    // The pixels start uncleared because a successful read fills them all, and a failed one
    // discards the image.
    juce::Image image (juce::Image::ARGB, (int) png.width, (int) png.height, false, juce::SoftwareImageType());
    bool read = false;
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        // libpng counts the stride in components, which are single bytes in this format, so JUCE's
        // byte stride can be passed directly.
        read = png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) != 0;
        // libpng delivers straight alpha here, while JUCE's ARGB pixels hold colours already
        // multiplied by it.
        if (read)
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
    }
    png_image_free (&png);
    return read ? image : juce::Image();
}

// Shared by the JPEG steps and owned by decodeJpeg, so that a jump out of the library doesn't skip
// the destructor of the row buffer.
struct JpegReader
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    std::jmp_buf failed;
    std::vector<JSAMPLE> row;
    JDIMENSION line = 0;
};

// The library's error_exit must not return, and its default ends the process. This one jumps back
// to the step that is running, found through client_data.
void jpegFailed (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegReader*> (info->client_data)->failed, 1); }
void jpegQuiet (j_common_ptr) {}
void jpegQuiet (j_common_ptr, int) {}

// Each step runs under its own jump point, with nothing to destroy between it and the library.
bool jpegHeader (JpegReader& reader, const void* data, std::size_t size)
{
    if (setjmp (reader.failed) != 0)
        return false;
    jpeg_mem_src (&reader.info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&reader.info, TRUE);
    // Has to follow jpeg_read_header, which sets a default colour space. The output dimensions can
    // then be calculated without starting to decompress, so the caller can check them and size the
    // row buffer first.
    reader.info.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions (&reader.info);
    // The row buffer and the pixel loop count on three bytes per pixel.
    return reader.info.output_components == 3;
}

bool jpegPixels (JpegReader& reader, juce::Image::BitmapData& pixels)
{
    // A jump point dies with the function that set it, so the one from jpegHeader can't be used
    // here.
    if (setjmp (reader.failed) != 0)
        return false;
    jpeg_start_decompress (&reader.info);
    for (reader.line = 0; reader.line < reader.info.output_height; ++reader.line)
    {
        JSAMPROW rows[] = { reader.row.data() };
        if (jpeg_read_scanlines (&reader.info, rows, 1) != 1)
            return false;
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto* rgb = reader.row.data() + 3 * x;
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, (int) reader.line))->setARGB (255, rgb[0], rgb[1], rgb[2]);
        }
    }
    jpeg_finish_decompress (&reader.info);
    return true;
}

juce::Image decodeJpeg (const void* data, std::size_t size)
{
    JpegReader reader;
    // The error handler has to be in place before jpeg_create_decompress, which keeps both err and
    // client_data while clearing the rest of the struct.
    reader.info.err = jpeg_std_error (&reader.errors);
    reader.errors.error_exit = jpegFailed;
    reader.errors.output_message = jpegQuiet;
    reader.errors.emit_message = jpegQuiet;
    reader.info.client_data = &reader;
    jpeg_create_decompress (&reader.info);

    juce::Image image;
    // The limits are tested again on the library's own dimensions, since these, not the ones found
    // by jpegSize, set the size of the buffers.
    if (jpegHeader (reader, data, size) && reader.info.output_width > 0 && reader.info.output_height > 0
        && reader.info.output_width <= (JDIMENSION) SkinImages::maxDecodedSide
        && reader.info.output_height <= (JDIMENSION) SkinImages::maxDecodedSide)
    {
        reader.row.resize ((std::size_t) reader.info.output_width * 3);
        image = juce::Image (juce::Image::ARGB, (int) reader.info.output_width, (int) reader.info.output_height, false,
                             juce::SoftwareImageType());
        bool read = false;
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            read = jpegPixels (reader, pixels);
        }
        if (! read)
            image = {};
    }
    // Reached after success and failure alike, as the steps report errors by returning false.
    jpeg_destroy_decompress (&reader.info);
    return image;
}
} // namespace

int SkinImages::scaleOf (const juce::Image& image)
{
    if (! image.isValid())
        return 1;
    const auto* properties = const_cast<juce::Image&> (image).getProperties();
    return properties != nullptr && (bool) properties->getWithDefault ("2x", false) ? 2 : 1;
}

void SkinImages::setDoubleResolution (juce::Image& image, bool is2x)
{
    // The property belongs to the pixel data, so images that share the same pixels share the mark.
    if (image.isValid())
        image.getProperties()->set ("2x", is2x);
}

juce::Image SkinImages::background() { return builtIn (OrvelloSkinData::background_png, OrvelloSkinData::background_pngSize); }
juce::Image SkinImages::button() { return builtIn (OrvelloSkinData::button_png, OrvelloSkinData::button_pngSize); }
juce::Image SkinImages::faderThumb() { return builtIn (OrvelloSkinData::fader_thumb_png, OrvelloSkinData::fader_thumb_pngSize); }
juce::Image SkinImages::meter() { return builtIn (OrvelloSkinData::meter_png, OrvelloSkinData::meter_pngSize); }
juce::Image SkinImages::vuStrip() { return builtIn (OrvelloSkinData::vu_strip_png, OrvelloSkinData::vu_strip_pngSize); }

bool SkinImages::readDeclaredSize (const void* data, std::size_t size, int& width, int& height)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    if (p == nullptr)
        return false;
    // The signatures exclude one another, so at most one reader accepts the data. The sizes are
    // meaningful only when this returns true.
    return pngSize (p, size, width, height) || jpegSize (p, size, width, height) || gifSize (p, size, width, height);
}

juce::Image SkinImages::decode (const void* data, std::size_t size)
{
    int width = 0, height = 0;
    if (size == 0 || size > (std::size_t) std::numeric_limits<int>::max() || ! readDeclaredSize (data, size, width, height)
        || width <= 0 || height <= 0 || width > maxDecodedSide || height > maxDecodedSide)
        return {};
    const auto* p = static_cast<const std::uint8_t*> (data);
    // readDeclaredSize has already matched a full signature, so the first byte is enough to tell
    // the three formats apart.
    if (p[0] == 0x89)
        return decodePng (data, size);
    if (p[0] == 0xFF)
        return decodeJpeg (data, size);
    return decodeGif (p, size);
}

bool SkinImages::decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    const int dot = text.indexOfChar ('.');
    // The text is a decimal byte count, a dot and the encoded data; a missing dot or an empty
    // count is refused.
    if (dot <= 0)
        return false;
    const auto count = text.substring (0, dot).trim();
    // Ten digits cover every int and can't overflow the 64-bit value read below.
    if (count.isEmpty() || count.length() > 10 || ! count.containsOnly ("0123456789"))
        return false;
    const auto bytes = count.getLargeIntValue();
    // Each character after the dot carries at most six bits.
    const auto capacity = (std::int64_t) (text.getNumBytesAsUTF8() - (size_t) dot - 1) * 6 / 8;
    // Stops a short text from claiming a huge block before memory is reserved for it. For
    // \"3.ABCD\" the four characters hold 4 * 6 / 8 = 3 bytes, so a count of 3 passes and 4 fails.
    if (bytes > capacity)
        return false;
    // The text is put together again with the trimmed count, so spaces around the number don't
    // reach the decoder.
    if (! out.fromBase64Encoding (count + text.substring (dot)))
    {
        out.reset();
        return false;
    }
    return true;
}
