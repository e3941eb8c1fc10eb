/*
 * Finds a compiled-in file by its catalogue name, which is the file's name with its last extension
 * cut off, and holds the model names in bank slot order. Without ZEMBRIK_HAS_RESOURCES, every
 * lookup returns the empty resource.
 */
#include "EmbeddedResources.h"

#include <cstring>

#if ZEMBRIK_HAS_RESOURCES
 #include "BinaryData.h"
#endif

namespace EmbeddedResources
{
const char* const modelNames[20] = {
    "lstmModel44kBiasOnSpeedOff",   "lstmModel44kBiasOffSpeedOff",  "lstmModel44kBiasOnSpeedOn",
    "lstmModel44kBiasOffSpeedOn",   "lstmModel48kBiasOnSpeedOff",   "lstmModel48kBiasOffSpeedOff",
    "lstmModel48kBiasOffSpeedOn",   "lstmModel48kBiasOnSpeedOn",    "lstmModel88kBiasOnSpeedOff",
    "lstmModel88kBiasOffSpeedOff",  "lstmModel88kBiasOffSpeedOn",   "lstmModel88kBiasOnSpeedOn",
    "lstmModel96kBiasOnSpeedOff",   "lstmModel96kBiasOffSpeedOff",  "lstmModel96kBiasOffSpeedOn",
    "lstmModel96kBiasOnSpeedOn",    "lstmModelHighBiasOnSpeedOff",  "lstmModelHighBiasOffSpeedOff",
    "lstmModelHighBiasOffSpeedOn",  "lstmModelHighBiasOnSpeedOn",
};

Resource get (const char* catalogueName) noexcept
{
#if ZEMBRIK_HAS_RESOURCES
    const auto nameLength = std::strlen (catalogueName);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* fileName = BinaryData::originalFilenames[i];
        // Only the last dot is cut, so "a.b.png" has the stem "a.b"; a name without a dot is
        // compared whole.
        const char* dot = std::strrchr (fileName, '.');
        const auto stemLength = dot != nullptr ? (size_t) (dot - fileName) : std::strlen (fileName);

        // The length test makes this an exact stem match: "background" does not match
        // "backgroundImage.png". The first match in list order wins.
        if (stemLength == nameLength && std::strncmp (fileName, catalogueName, nameLength) == 0)
        {
            int size = 0;
            // The lookup uses the generated identifier at the same index, not the original file
            // name; size is filled in by the call.
            const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            return { data, size };
        }
    }
#else
    (void) catalogueName;
#endif
    return {};
}
} // namespace EmbeddedResources
