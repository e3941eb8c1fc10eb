#pragma once

#include <cstddef>

// The files compiled into the program, reached by their catalogue names ("backgroundImage",
// "lstmModel44kBiasOnSpeedOff", ...): the file under resources/ whose name without extension is
// the catalogue name. Read-only; any thread.
namespace EmbeddedResources
{
struct Resource
{
    const char* data = nullptr;
    int size = 0;

    bool exists() const noexcept { return data != nullptr; }
};

// The resource of that name, or an empty one when the program has none.
Resource get (const char* catalogueName) noexcept;

// The twenty model files in bank slot order.
extern const char* const modelNames[20];
} // namespace EmbeddedResources
