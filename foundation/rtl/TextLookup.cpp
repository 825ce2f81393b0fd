/*
 * Holds one process-wide lookup function, which TranslateText calls and SetTextLookup replaces,
 * both reaching the pointer under a mutex.
 */
#include "foundation/rtl/TextLookup.h"

#include <memory>
#include <mutex>

namespace {
std::mutex gLookupMutex;
std::shared_ptr<const TTextLookup> gLookup;
}  // namespace

QString TranslateText(const QString& key, const QString& englishDefault) {
  std::shared_ptr<const TTextLookup> lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    // This copy keeps the function alive if it is replaced mid-call, and lets it run unlocked.
    lookup = gLookup;
  }
  if (!lookup || !*lookup) return englishDefault;
  return (*lookup)(key, englishDefault);
}

void SetTextLookup(TTextLookup lookup) {
  auto next = lookup ? std::make_shared<const TTextLookup>(std::move(lookup)) : nullptr;
  std::lock_guard<std::mutex> lock(gLookupMutex);
  gLookup = std::move(next);
}
