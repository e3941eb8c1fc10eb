/*
 * Checks the embedded resources against their source files and their expected form. imageTable
 * lists each picture's PNG colour type, palette, size and frame count. readPngHeader reads those
 * facts from the PNG chunks directly, and decoding through juce confirms that each picture loads.
 * frameOf cuts a vertical strip into equal frames and largestDifference compares frames pixel by
 * pixel, which is used to check two-frame pictures, the trim ring's symmetry and the mirrored
 * low-pass ring. Other tests check the font's glyphs, the model JSON tensor shapes, and that every
 * file in the resource folders is embedded byte for byte under its name.
 */
#include "EmbeddedResources.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
// Expected pixel format, checked as PNG colour type 2 (rgb), 6 (rgba) or 3 (palette) with bit
// depth 8, except 4 for palette4.
enum class Colour
{
    rgb,
    rgba,
    palette8,
    palette4
};

struct ImageRow
{
    const char* name;
    Colour colour;
    int paletteEntries; // palette rows only
    // Expects a tRNS chunk to be present; checked for palette rows only.
    bool transparentPalette;
    // height must divide evenly by frames; driveKnobStrip, for example, is 14280 / 60 = 238 pixels
    // per frame.
    int width, height, frames;
};

// The embedded pictures: pixel format, size and frame layout (frames stacked top to bottom).
const ImageRow imageTable[] = {
    { "backgroundImage", Colour::rgb, 0, false, 1772, 1050, 1 },
    { "driveKnobStrip", Colour::rgba, 0, false, 221, 14280, 60 },
    { "lfKnobStrip", Colour::rgba, 0, false, 92, 5040, 60 },
    { "hfKnobStrip", Colour::rgba, 0, false, 94, 5220, 60 },
    { "knobStrip2D", Colour::palette8, 256, false, 125, 7488, 64 },
    { "knobStrip2E", Colour::palette8, 256, false, 133, 7744, 64 },
    { "knobStrip2F", Colour::palette8, 255, false, 129, 9024, 64 },
    { "knobStrip2G", Colour::palette8, 255, false, 133, 9024, 64 },
    { "trimKnobStrip", Colour::rgba, 0, false, 64, 8320, 130 },
    { "lowPassKnobStrip", Colour::rgba, 0, false, 64, 3840, 60 },
    { "ringKnobStrip", Colour::rgba, 0, false, 64, 3840, 60 },
    { "fastSlowSwitchImage", Colour::rgba, 0, false, 171, 174, 2 },
    { "trackSwitchImage", Colour::rgba, 0, false, 171, 174, 2 },
    { "biasSwitchImage", Colour::rgba, 0, false, 80, 212, 2 },
    { "againSwitchImage", Colour::rgba, 0, false, 96, 198, 2 },
    { "ultraSwitchImage", Colour::rgba, 0, false, 58, 110, 2 },
    { "powerLampImage", Colour::rgba, 0, false, 81, 162, 2 },
    { "saveIconImage", Colour::palette8, 45, true, 60, 120, 2 },
    { "deleteIconImage", Colour::palette8, 45, true, 60, 120, 2 },
    { "previousIconImage", Colour::palette4, 12, true, 60, 120, 2 },
    { "nextIconImage", Colour::palette4, 12, true, 60, 120, 2 },
    { "valveMeterStrip", Colour::palette8, 256, false, 302, 28032, 64 },
    { "ladderMeterStrip", Colour::palette8, 253, false, 71, 23296, 64 },
};

// colourType and interlace default to -1 so that a file whose IHDR is never read fails their
// checks rather than passing as 0.
struct PngHeader
{
    int width = 0, height = 0, bitDepth = 0, colourType = -1, interlace = -1;
    int paletteEntries = 0;
    bool hasTransparency = false;
};

// Reads four bytes most significant first; the bytes 00 00 06 EC give 1772.
juce::uint32 bigEndian (const juce::uint8* p) { return (juce::uint32) p[0] << 24 | (juce::uint32) p[1] << 16 | (juce::uint32) p[2] << 8 | p[3]; }

// Returns the default header when the data does not start with the eight-byte PNG signature.
// Otherwise it walks every chunk to the end of the data.
PngHeader readPngHeader (const EmbeddedResources::Resource& r)
{
    PngHeader header;
    const auto* bytes = reinterpret_cast<const juce::uint8*> (r.data);
    const auto size = (size_t) r.size;
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (size < 8 || std::memcmp (bytes, signature, 8) != 0)
        return header;

    // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, hence 12 + length.
    // The CRC is not checked.
    for (size_t at = 8; at + 12 <= size;)
    {
        const auto length = (size_t) bigEndian (bytes + at);
        const std::string type (reinterpret_cast<const char*> (bytes + at + 4), 4);
        const auto* body = bytes + at + 8;
        // A chunk that claims to run past the end stops the walk, keeping whatever was read so
        // far.
        if (at + 12 + length > size)
            break;
        if (type == "IHDR")
        {
            header.width = (int) bigEndian (body);
            header.height = (int) bigEndian (body + 4);
            header.bitDepth = body[8];
            header.colourType = body[9];
            // Byte 12 of IHDR is the interlace method; bytes 10 and 11 are skipped.
            header.interlace = body[12];
        }
        else if (type == "PLTE")
            header.paletteEntries = (int) length / 3;
        else if (type == "tRNS")
            header.hasTransparency = true;
        at += 12 + length;
    }
    return header;
}

juce::Image decode (const EmbeddedResources::Resource& r)
{
    return juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
}

// Frame height is the strip height divided by the frame count; trimKnobStrip gives 8320 / 130 =
// 64. createCopy detaches the frame from the strip.
juce::Image frameOf (const juce::Image& strip, int frame, int frames)
{
    const int h = strip.getHeight() / frames;
    return strip.getClippedImage ({ 0, frame * h, strip.getWidth(), h }).createCopy();
}

// Largest per-channel difference between a and b (premultiplied, as the framework keeps them),
// with b optionally mirrored left to right.
int largestDifference (const juce::Image& a, const juce::Image& b, bool mirrored, bool alphaOnly = false)
{
    // b is indexed at a's coordinates, so b must be at least as large as a.
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB();
            // Mirroring reads column width - 1 - x of b.
            const auto q = b.getPixelAt (mirrored ? b.getWidth() - 1 - x : x, y).getPixelARGB();
            worst = std::max (worst, std::abs ((int) p.getAlpha() - (int) q.getAlpha()));
            if (! alphaOnly)
                for (const auto& [u, v] : { std::pair { p.getRed(), q.getRed() }, { p.getGreen(), q.getGreen() }, { p.getBlue(), q.getBlue() } })
                    worst = std::max (worst, std::abs ((int) u - (int) v));
        }
    return worst;
}
} // namespace

TEST (ResourceCatalogue, ImagesHaveTheirFormSizeAndFrames)
{
    for (const auto& row : imageTable)
    {
        SCOPED_TRACE (row.name);
        const auto resource = EmbeddedResources::get (row.name);
        ASSERT_TRUE (resource.exists());

        const auto header = readPngHeader (resource);
        EXPECT_EQ (header.width, row.width);
        EXPECT_EQ (header.height, row.height);
        // Zero means no interlacing.
        EXPECT_EQ (header.interlace, 0);
        // Guards the frame slicing that later tests do with integer division.
        EXPECT_EQ (row.height % row.frames, 0);

        switch (row.colour)
        {
            case Colour::rgb: EXPECT_EQ (header.colourType, 2); EXPECT_EQ (header.bitDepth, 8); break;
            case Colour::rgba: EXPECT_EQ (header.colourType, 6); EXPECT_EQ (header.bitDepth, 8); break;
            case Colour::palette8:
            case Colour::palette4:
                EXPECT_EQ (header.colourType, 3);
                EXPECT_EQ (header.bitDepth, row.colour == Colour::palette8 ? 8 : 4);
                EXPECT_EQ (header.paletteEntries, row.paletteEntries);
                EXPECT_EQ (header.hasTransparency, row.transparentPalette);
                break;
        }

        const auto image = decode (resource);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
    }
}

// Every two-frame picture must differ somewhere between its frames by more than 40 levels in some
// channel.
TEST (ResourceCatalogue, TwoFramePicturesChangeBetweenTheirFrames)
{
    for (const auto& row : imageTable)
    {
        if (row.frames != 2)
            continue;
        const auto image = decode (EmbeddedResources::get (row.name));
        EXPECT_GT (largestDifference (frameOf (image, 0, 2), frameOf (image, 1, 2), false), 40) << row.name;
    }
}

// The 130-frame trim ring: frame 65 equals the empty frame 0, and frame 0 is left-right symmetric.
// Each frame 65 + k is frame k mirrored, and each of frames 1 to 64 differs from the one before
// it.
TEST (ResourceCatalogue, TrimRingIsSymmetricAboutItsCentreFrame)
{
    const auto strip = decode (EmbeddedResources::get ("trimKnobStrip"));
    ASSERT_TRUE (strip.isValid());
    // Frame 0 is the empty ring.
    const auto empty = frameOf (strip, 0, 130);

    EXPECT_EQ (largestDifference (empty, frameOf (strip, 65, 130), false), 0);
    EXPECT_EQ (largestDifference (empty, empty, true), 0);
    for (int k = 1; k <= 64; ++k)
    {
        EXPECT_EQ (largestDifference (frameOf (strip, 65 + k, 130), frameOf (strip, k, 130), true), 0) << "frame " << k;
        EXPECT_GT (largestDifference (frameOf (strip, k, 130), frameOf (strip, k - 1, 130), false), 0) << "frame " << k;
    }
}

TEST (ResourceCatalogue, LowPassRingMirrorsTheRingStrip)
{
    // Frame k of the low-pass strip is frame 59 - k of the ring strip mirrored, but for the shade
    // of the lit arc (235 against 236): one level, and one more for the framework's
    // premultiplied round trip.
    const auto lowPass = decode (EmbeddedResources::get ("lowPassKnobStrip"));
    const auto ring = decode (EmbeddedResources::get ("ringKnobStrip"));
    ASSERT_TRUE (lowPass.isValid() && ring.isValid());

    for (int k = 0; k < 60; ++k)
    {
        // With alphaOnly the shapes must match exactly; the full comparison on the next line
        // allows the shade difference.
        EXPECT_EQ (largestDifference (frameOf (lowPass, k, 60), frameOf (ring, 59 - k, 60), true, true), 0) << "frame " << k;
        EXPECT_LE (largestDifference (frameOf (lowPass, k, 60), frameOf (ring, 59 - k, 60), true), 2) << "frame " << k;
    }

    // Nothing is drawn inside a radius of 19 pixels.
    const auto full = frameOf (ring, 59, 60);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The centre of a 64-pixel frame falls between pixels, at 31.5.
            if (std::hypot (x - 31.5, y - 31.5) < 19.0)
            {
                ASSERT_EQ (full.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
            }
        }
}

// Checks that the font is TrueType with glyph outlines and that juce can build a typeface from it
// with a real glyph for every non-space character in a sample preset name.
TEST (ResourceCatalogue, PresetFontLoadsWithGlyphsForPresetNames)
{
    const auto font = EmbeddedResources::get ("presetMenuFont");
    ASSERT_TRUE (font.exists());

    // TrueType outlines: version 1.0 and a glyf table.
    const juce::String bytes (juce::CharPointer_ASCII ("glyf"));
    const auto* data = reinterpret_cast<const juce::uint8*> (font.data);
    // The sfnt version sits in the first four bytes.
    EXPECT_EQ (bigEndian (data), 0x00010000u);
    // The table count is a big-endian 16-bit value at offset 4.
    const auto numTables = (int) (data[4] << 8 | data[5]);
    bool hasGlyf = false;
    for (int i = 0; i < numTables; ++i)
        hasGlyf = hasGlyf || std::memcmp (data + 12 + 16 * i, "glyf", 4) == 0;
    EXPECT_TRUE (hasGlyf);

    auto typeface = juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
    ASSERT_NE (typeface, nullptr);
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    const juce::String text ("Default New Preset (2) Bright-Tape_07 ABCXYZ abcxyz 0123456789");
    typeface->getGlyphPositions (text, glyphs, offsets);
    // One glyph per character is needed so that index i lines up with text[i].
    ASSERT_EQ (glyphs.size(), text.length());
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] != ' ')
        {
            // Glyph 0 is the font's missing-glyph outline, so any character mapped to it has no
            // glyph of its own.
            EXPECT_GT (glyphs[i], 0) << "character " << juce::String::charToString (text[i]);
        }
    }
}

// Every embedded model must be a one-layer, one-input LSTM with 40 hidden units and one output,
// and its tensors must have the shapes the loader reads.
TEST (ResourceCatalogue, ModelFilesHaveTheTrainedShapes)
{
    for (const char* name : EmbeddedResources::modelNames)
    {
        SCOPED_TRACE (name);
        const auto resource = EmbeddedResources::get (name);
        ASSERT_TRUE (resource.exists());

        const auto model = nlohmann::json::parse (resource.data, resource.data + resource.size);
        const auto& data = model.at ("model_data");
        EXPECT_EQ (data.at ("input_size"), 1);
        EXPECT_EQ (data.at ("hidden_size"), 40);
        EXPECT_EQ (data.at ("unit_type"), "LSTM");
        EXPECT_EQ (data.at ("num_layers"), 1);
        EXPECT_EQ (data.at ("output_size"), 1);

        const auto& tensors = model.at ("state_dict");
        // Returns the outer length and, when the first element is an array, the row length too,
        // checking that every row has that length.
        auto shape = [&] (const char* key) {
            const auto& t = tensors.at (key);
            // Brace initialisation makes a one-element vector holding the outer length.
            std::vector<size_t> s { t.size() };
            if (t.at (0).is_array())
            {
                s.push_back (t.at (0).size());
                for (const auto& row : t)
                    EXPECT_EQ (row.size(), s[1]) << key << " is ragged";
            }
            return s;
        };
        EXPECT_EQ (shape ("rec.weight_ih_l0"), (std::vector<size_t> { 160, 1 }));
        EXPECT_EQ (shape ("rec.weight_hh_l0"), (std::vector<size_t> { 160, 40 }));
        EXPECT_EQ (shape ("rec.bias_ih_l0"), (std::vector<size_t> { 160 }));
        EXPECT_EQ (shape ("rec.bias_hh_l0"), (std::vector<size_t> { 160 }));
        EXPECT_EQ (shape ("lin.weight"), (std::vector<size_t> { 1, 40 }));
        EXPECT_EQ (shape ("lin.bias"), (std::vector<size_t> { 1 }));
    }
}

// Each file in the image, font and impulse-response folders and in the model folder must be
// embedded under its name without extension, with the same size and bytes. Subfolders are not
// searched.
TEST (ResourceCatalogue, EveryFileIsEmbeddedWholeUnderItsName)
{
    const juce::File resources (juce::File (ZEMBRIK_SOURCE_DIR).getChildFile ("resources"));
    const juce::File folders[] = { resources.getChildFile ("images"), resources.getChildFile ("fonts"),
                                   resources.getChildFile ("ir"), juce::File (ZEMBRIK_MODEL_DIR) };
    int files = 0;
    for (const auto& folder : folders)
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        {
            SCOPED_TRACE (file.getFileName());
            const auto resource = EmbeddedResources::get (file.getFileNameWithoutExtension().toRawUTF8());
            ASSERT_TRUE (resource.exists());
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            // The size is checked before memcmp so that a shorter resource fails here rather than
            // being compared past its end.
            EXPECT_EQ ((size_t) resource.size, bytes.getSize());
            EXPECT_EQ (std::memcmp (resource.data, bytes.getData(), bytes.getSize()), 0);
            ++files;
        }
    EXPECT_GE (files, 25); // 23 images, the font and the impulse response, then the models
}
