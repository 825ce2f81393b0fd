#pragma once
// Listings away from the window's thread. A window never waits on a medium: the
// listing of a container, and the look-ups around it, run on a worker thread of their
// own, and each answer is handed to the main thread as it comes. A folder that does not
// answer (a share that is off) holds only its worker: stopping the work never waits for
// it, and the worker ends on its own once the medium answers, dropping what it found.

#include "vfs/core/FSInterfaces.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class TBackgroundListing : public std::enable_shared_from_this<TBackgroundListing> {
 public:
  using TBody = std::function<void(TBackgroundListing& AListing)>;

  // Runs ABody on a worker thread of its own. An EAbort ends it quietly; any other
  // failure that leaves the body is logged.
  static std::shared_ptr<TBackgroundListing> Start(TBody ABody);

  // Answers not handed over yet are dropped; a listing under way ends at its next
  // item. Never waits for the worker.
  void Stop() { FStopped = true; }
  bool Stopped() const { return FStopped.load(); }

  // For the body: runs AStep on the main thread, after the answers given before it,
  // unless the work has been stopped by then.
  void Answer(std::function<void()> AStep);
  // For the body: the container's items as it lists them. Once the work is stopped the
  // listing ends at its next item with EAbort; the container's own failures pass.
  void List(const ICommonContainerFSItemPtr& AContainer, TUTF8NamedInterfaceList& AItems);

  // Workers that have not ended yet, stopped or not.
  static int Running();
  // Waits at most ABound for every worker to end, stopped or not; true when none is
  // left. A worker held by a medium that does not answer is left behind.
  static bool WaitForAll(std::chrono::milliseconds ABound);

 private:
  TBackgroundListing() = default;

  std::atomic<bool> FStopped{false};
};
using TBackgroundListingPtr = std::shared_ptr<TBackgroundListing>;

// How long a program that ends waits for its listings: stopped with their windows, they
// end at their next item.
inline constexpr std::chrono::milliseconds kListingsEndWait{2000};

// Ends the process at once with AExitCode, its output flushed: a listing still running
// uses statics that the usual end would destroy under it.
[[noreturn]] void SFEndLeavingListings(int AExitCode);
