/*
 * Checks a saved-state blob's structure before the framework parses it. BlobWalker steps through
 * the bytes in the order the stream readers would, checking every count, length and nesting depth
 * against the bytes still left. read hands the blob to ValueTree::readFromStream only when that
 * walk succeeds. All helpers advance one shared position, and any false return ends the walk.
 */
#include "StateBlobReader.h"

namespace
{
// Mirrors the framework's ValueTree and var stream readers without building anything.
class BlobWalker
{
public:
    BlobWalker (const void* data, size_t size)
        : bytes (static_cast<const juce::uint8*> (data)), end (size)
    {
    }

    bool tree (int depth)
    {
        // A tree starts with its non-empty type name. Depth beyond StateBlobReader::maximumDepth
        // is refused, so deep nesting cannot drive the recursion without bound.
        if (depth > StateBlobReader::maximumDepth || ! nonEmptyString())
            return false;

        int numProperties = 0;
        // Each property takes at least three bytes: one name character, its terminator and a
        // value-size byte. So a count above remaining/3 is refused before the loop starts.
        if (! compressedInt (numProperties) || numProperties < 0 || ! fits (numProperties, 3))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! nonEmptyString() || ! value (depth + 1))
                return false;

        int numChildren = 0;
        if (! compressedInt (numChildren) || numChildren < 0 || ! fits (numChildren, 3))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

private:
    enum Marker
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
    };

    size_t remaining() const noexcept { return end - position; }

    // Whether count items of at least minimumSize bytes each can still follow.
    bool fits (int count, size_t minimumSize) const noexcept
    {
        return (size_t) count <= remaining() / minimumSize;
    }

    bool nonEmptyString()
    {
        const auto start = position;
        // position is already past the terminator when it is found, so a difference of 1 means
        // only the zero byte was read, and an empty name fails. Running off the end with no
        // terminator also fails.
        while (position < end)
            if (bytes[position++] == 0)
                return position - start > 1;
        return false;
    }

    bool compressedInt (int& result)
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = bytes[position++];
        if (sizeByte == 0)
        {
            result = 0;
            return true;
        }

        // The low seven bits give the byte count (at most 4, little-endian) and the top bit gives
        // the sign. For example, 0x81 0x05 reads as -5.
        const auto numBytes = (size_t) (sizeByte & 0x7f);
        if (numBytes > 4 || remaining() < numBytes)
            return false;

        juce::uint32 magnitude = 0;
        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32) bytes[position++] << (8 * i);

        // Magnitudes above INT_MAX are refused, so the cast to int cannot overflow.
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    bool value (int depth)
    {
        if (depth > StateBlobReader::maximumDepth)
            return false;

        int numBytes = 0;
        if (! compressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;

        if (numBytes == 0)
            return true;

        // The declared size covers the marker byte plus the payload. It was checked against
        // remaining(), so payloadEnd stays inside the blob.
        const auto payloadEnd = position + (size_t) numBytes;
        const auto marker = bytes[position++];
        const auto payloadSize = (size_t) numBytes - 1;

        switch (marker)
        {
            case markerInt: return skipExactly (payloadSize, 4);
            case markerInt64:
            case markerDouble: return skipExactly (payloadSize, 8);
            case markerBoolTrue:
            case markerBoolFalse: return payloadSize == 0;

            case markerArray:
            {
                int count = 0;
                if (! compressedInt (count) || count < 0 || ! fits (count, 1))
                    return false;

                for (int i = 0; i < count; ++i)
                    if (! value (depth + 1))
                        return false;

                // The elements must fill the array's declared size exactly.
                return position == payloadEnd;
            }

            case markerString:
            case markerBinary:
            // Strings, binary data and unknown markers are skipped by their declared size without
            // being examined.
            default:
                position = payloadEnd;
                return true;
        }
    }

    bool skipExactly (size_t payloadSize, size_t expected)
    {
        if (payloadSize != expected)
            return false;
        position += payloadSize;
        return true;
    }

    const juce::uint8* bytes;
    size_t end;
    size_t position = 0;
};
} // namespace

bool StateBlobReader::isWellFormed (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;

    return BlobWalker (data, size).tree (0);
}

juce::ValueTree StateBlobReader::read (const void* data, size_t size)
{
    // Null, empty or malformed input returns an invalid ValueTree and never reaches the
    // framework's reader.
    if (! isWellFormed (data, size))
        return {};

    juce::MemoryInputStream stream (data, size, false);
    return juce::ValueTree::readFromStream (stream);
}
