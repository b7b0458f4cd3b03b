#pragma once

// Every heap allocation of the process, counted: countingAllocator.cpp
// replaces malloc and its relatives (which operator new and Eigen both end
// in) for the whole program it is linked into.

// Allocations since the program started.
long allocationCount();
