#include "FiniteParameterGuard.h"

#include <cmath>

FiniteParameterGuard::FiniteParameterGuard (juce::AudioProcessorValueTreeState& store)
    : guarded ((size_t) store.processor.getParameters().size())
{
    for (auto* parameter : store.processor.getParameters())
    {
        auto& entry = guarded[(size_t) parameter->getParameterIndex()];
        entry.parameter = parameter;
        entry.lastFiniteValue = parameter->getValue();

        // A parameter calls its newest listener first. The store listened from its construction,
        // so it hears of a value only after the guard has dealt with it.
        parameter->addListener (this);
    }
}

FiniteParameterGuard::~FiniteParameterGuard()
{
    for (const auto& entry : guarded)
        entry.parameter->removeListener (this);
}

void FiniteParameterGuard::parameterValueChanged (int parameterIndex, float newValue)
{
    if (! juce::isPositiveAndBelow (parameterIndex, (int) guarded.size()))
        return;

    auto& entry = guarded[(size_t) parameterIndex];
    const auto value = entry.parameter->getValue();
    if (std::isfinite (newValue) && std::isfinite (value))
    {
        entry.lastFiniteValue = value;
        return;
    }

    // Listeners called before the guard (the editor's controls) have heard the bad value, so the
    // value put back is announced to all of them; the guard itself then takes the branch above.
    entry.parameter->setValueNotifyingHost (entry.lastFiniteValue);
}
