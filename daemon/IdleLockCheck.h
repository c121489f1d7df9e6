// The daemon's look at the slot-table lock between key events.
//
// A dead holder is otherwise only found by the daemon's own writes, so a
// process that dies holding the lock while no key moves leaves it taken for
// good, and a key manager started then reads nothing. This thread sleeps and,
// every kIdleLockCheckSeconds, takes and releases the lock; a lock held
// CZVMutex::kRecoverAfterMs is replaced as a write would replace it.
//
// A peer that wipes or overwrites the table likewise takes the plugged keys
// out of it until the next key event; the same look compares the table with
// what the daemon published and, when they differ, publishes the keys again.
#pragma once

// Seconds between two looks; with the recovery wait this bounds the time a
// dead holder keeps the lock taken.
constexpr unsigned kIdleLockCheckSeconds = 1;

// Starts the thread (detached, for the daemon's life); 0 when it runs.
int runThreadIdleLockCheck();
