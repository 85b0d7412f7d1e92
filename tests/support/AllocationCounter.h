#pragma once

// Counts the heap allocations that one thread makes while counting is on, and makes one thread's
// operator new fail, as it does where memory has run out. A program that uses it links
// AllocationCounter.cpp, which stands in front of operator new and, where it can, of malloc.

/** Whether allocations are seen at all: not under a sanitizer, which replaces the same functions. */
bool countsAllocations();

/** Whether JUCE's malloc-based containers (HeapBlock, so Array and MidiBuffer) are seen too, not
    only operator new. */
bool countsMalloc();

/** Counts this thread's allocations from zero, until stopCounting(). */
void startCounting();
void stopCounting();
int allocationsCounted();

/** While one lives, operator new fails on the thread that made it, as it does where memory has
    run out: it throws std::bad_alloc (or, as nothrow, answers null). malloc is left alone: JUCE's
    containers that call it can't report a failure. Where allocations are not seen
    (countsAllocations()), nothing fails. */
class ScopedFailingOperatorNew
{
public:
    ScopedFailingOperatorNew();
    ~ScopedFailingOperatorNew();

    ScopedFailingOperatorNew (const ScopedFailingOperatorNew&) = delete;
    ScopedFailingOperatorNew& operator= (const ScopedFailingOperatorNew&) = delete;
};
