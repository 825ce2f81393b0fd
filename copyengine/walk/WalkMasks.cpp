/*
 * Decides by name alone which files a folder walk takes and which folders it enters. The
 * constructor compiles the four mask lists once. Both queries then go through Takes, which tests
 * the include list before the exclude list, and they only read the lists.
 */
#include "copyengine/walk/WalkMasks.h"

TSFWalkMasks::TSFWalkMasks(const QString& AIncludeFiles, const QString& AExcludeFiles,
                           const QString& AIncludeFolders, const QString& AExcludeFolders)
    : FIncludeFiles(Compile(AIncludeFiles)),
      FExcludeFiles(Compile(AExcludeFiles)),
      FIncludeFolders(Compile(AIncludeFolders)),
      FExcludeFolders(Compile(AExcludeFolders)) {}

TSFWalkMasks::TMasks TSFWalkMasks::Compile(const QString& AList) {
  TMasks masks;
  for (const QString& mask : MaskListPieces(AList))
    // An empty piece could only match an empty name, and walk names never are.
    if (!mask.isEmpty()) masks.push_back(std::make_shared<const TWideMask>(mask));
  return masks;
}

bool TSFWalkMasks::AnyMatches(const TMasks& AMasks, const QString& AName) {
  for (const auto& mask : AMasks)
    if (mask->Matches(AName)) return true;
  return false;
}

bool TSFWalkMasks::Matches(const TMasks& AMasks, const QString& AName) {
  if (AnyMatches(AMasks, AName)) return true;
  // "*.*" and "*." mean names without a dot too; "README" still means README.
  const QString withDot = FileNameWithDot(AName);
  // An unchanged length means no dot was added, so a second pass would only repeat the first.
  return withDot.size() != AName.size() && AnyMatches(AMasks, withDot);
}

bool TSFWalkMasks::Takes(const TMasks& AInclude, const TMasks& AExclude, const QString& AName) {
  // No masks match nothing, so without the empty check a missing include list would refuse every
  // name. With include "*.txt" and exclude "a*", "b.txt" is taken and "a.txt" is not.
  if (!AInclude.empty() && !Matches(AInclude, AName)) return false;
  return !Matches(AExclude, AName);
}

bool TSFWalkMasks::Empty() const {
  return FIncludeFiles.empty() && FExcludeFiles.empty() && FIncludeFolders.empty() && FExcludeFolders.empty();
}

bool TSFWalkMasks::TakesFile(const QString& AName) const {
  return Takes(FIncludeFiles, FExcludeFiles, AName);
}

bool TSFWalkMasks::EntersFolder(const QString& AName) const {
  return Takes(FIncludeFolders, FExcludeFolders, AName);
}

TFTEntryFilter TSFWalkMasks::EntryFilter() const {
  if (Empty()) return {};
  // The lambda holds a bare pointer: this object must outlive the filter, and a copy of the masks
  // needs a filter of its own.
  return
      [this](const QString& AName, bool AFolder) { return AFolder ? EntersFolder(AName) : TakesFile(AName); };
}
