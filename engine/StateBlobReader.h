#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Reads a state blob (a juce::ValueTree in the framework's binary stream form) from a host or a
// preset file. The bytes are walked once first with every count checked against the bytes that
// remain and the nesting depth limited, so a truncated or hostile blob is rejected whole, in time
// and memory bounded by its size, before the framework's reader sees it. Any thread; allocates.
class StateBlobReader
{
public:
    // The tree the blob holds, or an invalid tree when the blob is not one complete tree.
    static juce::ValueTree read (const void* data, size_t size);

    // True when the bytes begin with one complete, well-formed tree.
    static bool isWellFormed (const void* data, size_t size);

    static constexpr int maximumDepth = 64;
};
