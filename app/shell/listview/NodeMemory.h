#pragma once
// The memory of folder nodes. A large folder's nodes are made and freed on pool
// threads; the C library gives each thread an arena of its own and keeps what was
// freed there for that arena, so each large folder listed on another pool thread grew
// the process anew (eight visits of a folder of 100,000 files: over 400 MB). One arena
// lets the next listing reuse what the last one freed. Called once at the
// program's start, before any thread is made.
void SFLimitAllocatorArenas();

// Gives the pages that a large folder's freed nodes leave empty back to the system, so
// what a visit frees is not kept scattered through the heap until the next one. Meant
// for the thread that has just freed them; it walks the heap, so never the GUI thread.
void SFReturnFreedMemory();
