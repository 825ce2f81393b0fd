#pragma once
// The memory of folder nodes. A large folder's nodes are made and freed on pool
// threads; the C library gives each thread an arena of its own and keeps what was
// freed there for that arena, so each large folder listed on another pool thread grew
// the process anew (eight visits of a folder of 100,000 files: over 400 MB). One arena
// lets the next listing reuse what the last one freed. Called once at the
// program's start, before any thread is made.
void SFLimitAllocatorArenas();
