#pragma once

// Peak envelope follower that feeds the processor's meter value: instant attack, exponential
// release. Owned by the processor; prepare runs on a host thread outside rendering, process on
// the audio thread. No allocation, no lock.
class LevelFollower
{
public:
    explicit LevelFollower (float releaseTimeConstantSeconds) noexcept;

    void prepare (float sampleRate) noexcept;

    // x must already be an absolute value. Returns the new envelope.
    float process (float x)
    {
        const float coefficient = x > envelope ? attackCoefficient : releaseCoefficient;
        envelope += (x - envelope) * coefficient;
        return envelope;
    }

    float getEnvelope() const noexcept { return envelope; }

private:
    float timeConstant;
    float envelope = 0.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
};
