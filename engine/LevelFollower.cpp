/*
 * Turns the release time constant into a per-sample coefficient and resets the envelope for a new
 * stream.
 */
#include "LevelFollower.h"

#include <cmath>

LevelFollower::LevelFollower (float releaseTimeConstantSeconds) noexcept
    : timeConstant (releaseTimeConstantSeconds)
{
}

void LevelFollower::prepare (float sampleRate) noexcept
{
    envelope = 0.0f;
    attackCoefficient = 1.0f;
    // Each sample closes this share of the gap, so after tau seconds about 37% (1/e) of a drop
    // remains.
    releaseCoefficient = 1.0f - std::exp (-1.0f / (timeConstant * sampleRate));
}
