#pragma once

// Counts heap allocations made by the calling thread while an instance is alive. The test binary
// replaces the global operator new (and, outside the sanitizer builds, malloc and its relatives) to
// feed it, so audio-thread code can be checked for allocation-free operation.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    long count() const noexcept;

private:
    long startCount;
};
