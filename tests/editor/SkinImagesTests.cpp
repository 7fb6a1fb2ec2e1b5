/*
 * Checks how skin images get from layout text to pixels: the counted base64 form, the size read
 * from a file header, and the full decoding of PNG, JPEG and GIF. The inputs are either encoded by
 * JUCE from small images or put together byte by byte, which allows headers and pixel orders that
 * an encoder wouldn't write. Damaged and oversized data gets its own tests, where the result must
 * be an invalid image or one of the right size. The last test covers the built-in art and its
 * scale.
 */
#include "tests/editor/EditorTestSupport.h"

#include "editor/SkinImages.h"

#include <cstdint>
#include <vector>

namespace orvello::test
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Encodes in memory and copies the bytes into the returned vector, since the stream that owns them
// ends with the function.
Bytes pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// Signature, then the length 13 and the type IHDR, then both sizes with the high byte first: 8192
// becomes 00 00 20 00. It stops after the height, 24 bytes in, so it serves for reading a size but
// not as a complete image.
Bytes pngHeader (std::uint32_t width, std::uint32_t height)
{
    Bytes b = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    for (auto v : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((std::uint8_t) (v >> shift));
    return b;
}

// The frame header stores height before width, high byte first, so 9000 becomes 23 28 in hex. The
// APP0 length of 4 counts its own two bytes plus "JF", which a reader has to respect to land on
// the next marker.
Bytes jpegHeader (int width, int height)
{
    // SOI, an APP0 segment to step over, then a baseline frame header.
    Bytes b = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xC0, 0, 11, 8 };
    b.push_back ((std::uint8_t) (height >> 8)); b.push_back ((std::uint8_t) height);
    b.push_back ((std::uint8_t) (width >> 8));  b.push_back ((std::uint8_t) width);
    b.push_back (1);
    return b;
}

// GIF sizes are stored low byte first: 40000 becomes 40 9C in hex. Screen and image widths are
// separate arguments so that a test can make the image wider than the screen and see which one is
// reported.
Bytes gifHeader (int screenWidth, int imageWidth, int imageHeight)
{
    // Logical screen without palette, one extension block, then the image descriptor.
    Bytes b = { 'G', 'I', 'F', '8', '9', 'a', (std::uint8_t) screenWidth, (std::uint8_t) (screenWidth >> 8), 1, 0, 0, 0, 0,
                '!', 0xF9, 4, 0, 0, 0, 0, 0, ',', 0, 0, 0, 0 };
    for (int v : { imageWidth, imageHeight })
    {
        b.push_back ((std::uint8_t) v);
        b.push_back ((std::uint8_t) (v >> 8));
    }
    b.push_back (0);
    return b;
}

class SkinImagesTest : public EditorTest
{
};

TEST_F (SkinImagesTest, Base64CountMustFitTheText)
{
    struct Case
    {
        const char* text;
        bool accepted;
        std::size_t bytes;
    };
    // A count fits when the characters after the dot carry at least that many whole bytes: six
    // characters hold 36 bits, enough for 4 bytes but not for 5. Spaces around the count are
    // allowed, other characters in it are not. "0." is valid and empty, while a missing count or a
    // missing dot is refused.
    const Case cases[] = {
        { "4.AAAAAA", true, 4 },        // six characters carry 36 bits
        { " 4 .AAAAAA", true, 4 },
        { "0.", true, 0 },
        { "5.AAAAAA", false, 0 },       // more bytes than the text holds
        { "300000000.AAAA", false, 0 }, // would allocate 300 MB
        { "-1.AAAA", false, 0 },        // the framework throws on this one
        { "4x.AAAAAA", false, 0 },
        { "99999999999.AAAA", false, 0 },
        { ".AAAA", false, 0 },
        { "AAAA", false, 0 },
        { "", false, 0 },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock out;
        EXPECT_EQ (SkinImages::decodeBase64 (c.text, out), c.accepted) << c.text;
        // Refused text must leave the block empty, so the claimed count may not have sized it.
        EXPECT_EQ (out.getSize(), c.bytes) << c.text;
    }

    const auto image = solid (3, 2, juce::Colours::red);
    const auto bytes = pngBytes (image);
    juce::MemoryBlock out;
    // Text from the shared helper imageText has to decode to the very bytes of the PNG, which ties
    // it to the format that decodeBase64 reads.
    ASSERT_TRUE (SkinImages::decodeBase64 (juce::String (imageText (image)), out));
    EXPECT_EQ (Bytes (static_cast<const std::uint8_t*> (out.getData()), static_cast<const std::uint8_t*> (out.getData()) + out.getSize()), bytes);
}

TEST_F (SkinImagesTest, HeadersDeclareTheSizeBeforeAnythingIsDecoded)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool known;
        int width, height;
    };
    // A PNG width of 0xFFFFFFFF is capped at the largest signed value instead of turning negative.
    // Byte 12 is the first letter of IHDR. Cutting at 20 bytes keeps the width but loses the
    // height, and cutting the GIF at 24 ends it inside the image descriptor, before the size.
    const Case cases[] = {
        { "png", pngHeader (8192, 3), true, 8192, 3 },
        { "png huge", pngHeader (0xFFFFFFFF, 1), true, 0x7FFFFFFF, 1 },
        { "png without IHDR first", [] { auto b = pngHeader (1, 1); b[12] = 'X'; return b; }(), false, 0, 0 },
        { "png cut short", [] { auto b = pngHeader (1, 1); b.resize (20); return b; }(), false, 0, 0 },
        { "jpeg", jpegHeader (9000, 20), true, 9000, 20 },
        { "jpeg without frame", Bytes { 0xFF, 0xD8, 0xFF, 0xDA, 0, 2 }, false, 0, 0 },
        { "gif image descriptor", gifHeader (10, 40000, 2), true, 40000, 2 },
        { "gif cut short", [] { auto b = gifHeader (10, 4, 4); b.resize (24); return b; }(), false, 0, 0 },
        { "text", Bytes { 'h', 'e', 'l', 'l', 'o' }, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        int width = 0, height = 0;
        EXPECT_EQ (SkinImages::readDeclaredSize (c.bytes.data(), c.bytes.size(), width, height), c.known) << c.what;
        // The sizes count only when the header was recognised. Their values after a refusal are
        // left open here.
        if (c.known)
        {
            EXPECT_EQ (width, c.width) << c.what;
            EXPECT_EQ (height, c.height) << c.what;
        }
    }
}

TEST_F (SkinImagesTest, DecodesRealFilesUpTo8192PixelsASide)
{
    const auto wide = pngBytes (solid (8192, 1, juce::Colours::blue));
    const auto decoded = SkinImages::decode (wide.data(), wide.size());
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 8192);

    // One pixel over the limit in an otherwise valid file, so only the width can cause the
    // refusal.
    const auto tooWide = pngBytes (solid (8193, 1, juce::Colours::blue));
    EXPECT_FALSE (SkinImages::decode (tooWide.data(), tooWide.size()).isValid());
    const auto header = pngHeader (20000, 20000); // 1.6 GB if it were decoded
    EXPECT_FALSE (SkinImages::decode (header.data(), header.size()).isValid());
    EXPECT_FALSE (SkinImages::decode (nullptr, 0).isValid());
}

Bytes jpegBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    // High quality keeps the loss small enough for the colour tolerances of the pixel test.
    jpeg.setQuality (0.95f);
    jpeg.writeImageToStream (image, out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

TEST_F (SkinImagesTest, ReadsPngAndJpegPixels)
{
    // The image starts cleared, so every pixel but the one set below is fully transparent. That is
    // what the check of pixel 0, 0 relies on.
    juce::Image translucent (juce::Image::ARGB, 4, 3, true);
    translucent.setPixelAt (1, 2, juce::Colour (0x80FF4000));
    const auto png = pngBytes (translucent);
    const auto fromPng = SkinImages::decode (png.data(), png.size());
    ASSERT_TRUE (fromPng.isValid());
    // The expected colour is read back from the source image, because storing it premultiplied at
    // half alpha may already have rounded it.
    const auto want = translucent.getPixelAt (1, 2), got = fromPng.getPixelAt (1, 2);
    EXPECT_EQ (got.getAlpha(), want.getAlpha());
    EXPECT_NEAR (got.getRed(), want.getRed(), 3) << "premultiplied as JUCE keeps it";
    EXPECT_NEAR (got.getGreen(), want.getGreen(), 3);
    EXPECT_EQ (fromPng.getPixelAt (0, 0).getAlpha(), 0);

    const auto jpeg = jpegBytes (solid (16, 8, juce::Colour (0xFF2060C0)));
    const auto fromJpeg = SkinImages::decode (jpeg.data(), jpeg.size());
    ASSERT_TRUE (fromJpeg.isValid());
    EXPECT_EQ (fromJpeg.getWidth(), 16);
    EXPECT_EQ (fromJpeg.getHeight(), 8);
    const auto c = fromJpeg.getPixelAt (5, 5);
    // JPEG is lossy even for a plain area, hence a tolerance instead of equality.
    EXPECT_NEAR (c.getRed(), 0x20, 6);
    EXPECT_NEAR (c.getGreen(), 0x60, 6);
    EXPECT_NEAR (c.getBlue(), 0xC0, 6);
}

// The framework's loaders crash on these (its error callbacks return into the libraries).
TEST_F (SkinImagesTest, DamagedFilesDecodeToNothing)
{
    const auto png = pngBytes (solid (40, 40, juce::Colours::red));
    const auto jpeg = jpegBytes (solid (40, 40, juce::Colours::red));
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // A PNG ends with a 12-byte IEND chunk, so the byte 14 from the end lies in the checksum of
    // the data chunk before it. Dropping 20 bytes removes IEND, that checksum and 4 bytes of data.
    // The first 33 bytes are the signature (8) and the whole IHDR chunk (25).
    const Case cases[] = {
        { "png with a wrong checksum", [&] { auto b = png; b[b.size() - 14] ^= 0x55; return b; }() },
        { "png cut inside its data", [&] { auto b = png; b.resize (b.size() - 20); return b; }() },
        { "png header only", Bytes (png.begin(), png.begin() + 33) },
        { "jpeg cut short", Bytes (jpeg.begin(), jpeg.begin() + (long) jpeg.size() / 2) },
        { "jpeg with a broken table", [&] { auto b = jpeg; for (std::size_t i = 20; i < 200 && i < b.size(); ++i) b[i] = 0xFF; return b; }() },
    };
    for (const auto& c : cases)
    {
        const auto image = SkinImages::decode (c.bytes.data(), c.bytes.size());
        if (image.isValid()) // libjpeg fills a cut-off scan with grey rather than failing
        {
            EXPECT_EQ (image.getWidth(), 40) << c.what;
        }
    }
    // The loop accepts either outcome, but a wrong checksum has to be refused outright.
    EXPECT_FALSE (SkinImages::decode (cases[0].bytes.data(), cases[0].bytes.size()).isValid());
}

// A GIF whose LZW data restarts its table before every pixel, so any pixel order can be
// written by hand: codes of three bits, palette of four colours.
Bytes gifFile (int width, int height, const std::vector<int>& indices, bool interlaced, int transparent)
{
    // Sizes go into a single low byte, so width and height must stay below 256. The flags 0x81
    // announce a global palette of four colours: red, green, blue and white.
    Bytes b = { 'G', 'I', 'F', '8', '9', 'a', (std::uint8_t) width, 0, (std::uint8_t) height, 0, 0x81, 0, 0,
                0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF };
    // A negative index leaves out the control extension, and with it any transparency.
    if (transparent >= 0)
        b.insert (b.end(), { '!', 0xF9, 4, 1, 0, 0, (std::uint8_t) transparent, 0 });
    b.insert (b.end(), { ',', 0, 0, 0, 0, (std::uint8_t) width, 0, (std::uint8_t) height, 0, (std::uint8_t) (interlaced ? 0x40 : 0), 2 });
    // With a minimum code size of 2, code 4 clears the table and 5 ends the data. Clearing before
    // each pixel keeps the table from growing, so codes stay three bits wide.
    std::vector<int> codes;
    for (int index : indices)
        codes.insert (codes.end(), { 4, index });
    codes.push_back (5);
    Bytes data;
    unsigned bits = 0, count = 0;
    for (int code : codes)
    {
        // Codes are packed from the lowest bit up. For 4, 0, 4 the bits add up to 260 after nine
        // of them: the byte 4 goes out and a single 1 bit remains for the next byte.
        bits |= (unsigned) code << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data.push_back ((std::uint8_t) bits);
    }
    if (count > 0)
        data.push_back ((std::uint8_t) bits);
    // Image data travels in blocks of at most 255 bytes, each led by its length. A zero length
    // then ends them, and ";" ends the file.
    for (std::size_t at = 0; at < data.size(); at += 255)
    {
        const auto n = std::min<std::size_t> (255, data.size() - at);
        b.push_back ((std::uint8_t) n);
        b.insert (b.end(), data.begin() + (long) at, data.begin() + (long) (at + n));
    }
    b.insert (b.end(), { 0, ';' });
    return b;
}

TEST_F (SkinImagesTest, ReadsGifImagesWithinTheirBounds)
{
    const juce::Colour red (0xFFFF0000), green (0xFF00FF00), blue (0xFF0000FF), white (0xFFFFFFFF);
    const auto plain = gifFile (3, 2, { 0, 1, 2, 3, 2, 1 }, false, -1);
    auto image = SkinImages::decode (plain.data(), plain.size());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getPixelAt (0, 0), red);
    EXPECT_EQ (image.getPixelAt (1, 0), green);
    EXPECT_EQ (image.getPixelAt (0, 1), white);
    EXPECT_EQ (image.getPixelAt (2, 1), green);

    // Rows 0, 8 | 4 | 2, 6 | 1, 3, 5, 7, arriving in that order.
    const auto interlaced = gifFile (1, 9, { 0, 0, 1, 2, 2, 3, 3, 3, 3 }, true, 3);
    image = SkinImages::decode (interlaced.data(), interlaced.size());
    ASSERT_TRUE (image.isValid());
    // Index 3 is the transparent one, so the odd rows, which arrive last, come out empty.
    const juce::Colour expected[] = { red, {}, blue, {}, green, {}, blue, {}, red };
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ (image.getPixelAt (0, y), expected[y]) << "row " << y;

    // The well-known 10 x 10 sample of the format's description, with real LZW codes.
    const Bytes sample = { 0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x0A, 0x00, 0x91, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                           0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x2C, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x16, 0x8C, 0x2D, 0x99, 0x87,
                           0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91,
                           0x4C, 0x01, 0x00, 0x3B };
    image = SkinImages::decode (sample.data(), sample.size());
    ASSERT_TRUE (image.isValid());
    const char* rows[] = { "1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                           "2220000111", "2220000111", "2222211111", "2222211111", "2222211111" };
    // The digits in rows are palette indices. The file's fourth colour, black, doesn't occur in
    // the picture.
    const juce::Colour palette[] = { white, red, blue };
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ (image.getPixelAt (x, y), palette[rows[y][x] - '0']) << x << ", " << y;

    // Data cut short leaves the rest transparent; codes beyond the table end the image.
    const auto cut = Bytes (plain.begin(), plain.end() - 5);
    image = SkinImages::decode (cut.data(), cut.size());
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getPixelAt (2, 1).getAlpha(), 0);
    auto wild = plain;
    // This is the second data byte. Set to FF, it makes the codes read 4, 0, 4, 7, and 7 isn't in
    // a table that was just cleared.
    wild[wild.size() - 6] = 0xFF;
    EXPECT_TRUE (SkinImages::decode (wild.data(), wild.size()).isValid());
}

TEST_F (SkinImagesTest, BuiltInArtIsDoubleResolutionAtItsLogicalSizes)
{
    struct Case
    {
        const char* what;
        juce::Image image;
        int width, height;
    };
    // Width and height are logical sizes. The bitmaps hold twice as many pixels each way, so the
    // vu strip is 200 by 12000.
    const Case cases[] = {
        { "background", SkinImages::background(), 593, 242 }, { "button", SkinImages::button(), 34, 17 },
        { "fader thumb", SkinImages::faderThumb(), 31, 34 },  { "meter", SkinImages::meter(), 2, 14 },
        { "vu strip", SkinImages::vuStrip(), 100, 6000 },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.image.isValid()) << c.what;
        EXPECT_EQ (SkinImages::scaleOf (c.image), 2) << c.what;
        EXPECT_EQ (c.image.getWidth(), 2 * c.width) << c.what;
        EXPECT_EQ (c.image.getHeight(), 2 * c.height) << c.what;
    }
    // An ordinary image must count as single resolution, otherwise it would be drawn at half its
    // size.
    EXPECT_EQ (SkinImages::scaleOf (solid (2, 2, juce::Colours::red)), 1);
}
} // namespace
} // namespace orvello::test
