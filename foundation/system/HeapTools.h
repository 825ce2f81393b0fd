#pragma once

#include <string>
// Heap settings for a thread that builds a long list in many small pieces (a folder
// walk of many thousands of files). In a virtual machine every first touch of a fresh
// page costs a trap into the host, and a walk touches thousands of them; the heap of
// such a thread is better made of large pages, laid out once.

// While one lives, heaps made for new threads start with room for large pages (32 MiB
// made writable at once; only what is touched is ever backed by memory). Process-wide;
// the usual room comes back when the last one ends, so idle heaps keep no more than
// before.
class TSFLargeHeapRoom {
 public:
  TSFLargeHeapRoom();
  ~TSFLargeHeapRoom();
  TSFLargeHeapRoom(const TSFLargeHeapRoom&) = delete;
  TSFLargeHeapRoom& operator=(const TSFLargeHeapRoom&) = delete;
};

// Asks the kernel to back the calling thread's heap with large pages where it can.
// Where the thread allocates from the main heap (the main thread's; every thread's
// where the arenas are limited to one), that heap's room is laid out at once and
// advised, but only while a TSFLargeHeapRoom lives and only where the kernel gives
// large pages just where asked; the advice is taken back when the last room ends.
// Outside a room the main heap is left as it is. Nothing happens where the kernel does
// not offer large pages.
// Meant as the first thing a thread started under a TSFLargeHeapRoom does.
void SFPreferLargePagesForThreadHeap();

// Whether the kernel's large-page settings in AFolder (the system's by default) give
// large pages only where asked: the 2 MiB size by advice and no size everywhere, and
// the C library not told to advise its heap itself. Read anew at each call: the
// settings can change while the program runs.
bool SFLargePagesOnlyWhereAsked(const std::string& AFolder = "/sys/kernel/mm/transparent_hugepage");
