/*
 * Moves single path rules between memory and the settings store, and combines the stored rules
 * into the limits for one copy. An editing object addresses its values by section name and works
 * on its own copy of them between Load and Save. The effective object reads the rules through
 * TSFBehaviour in its constructor and keeps just the outcome, so later rule edits do not reach it.
 */
#include "copyengine/settings/SFSpecialPaths.h"

#include "copyengine/settings/SFBehaviour.h"
#include "copyengine/settings/SFSettings.h"

#include <QVariant>

#include <algorithm>

namespace {

const QString kSpecialPaths = QStringLiteral("SpecialPaths");

// Local paths on this system use '/' alone; '\' is an ordinary name character.
// An empty path stays empty and so is a prefix of everything.
QString WithTrailingSlash(const QString& path) {
  // "/data" becomes "/data/", while "/data/" and "/" stay as they are.
  if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

}  // namespace

TEditingSpecialPathInfo::TEditingSpecialPathInfo(ICommonOptionsPtr options, const QString& sectionName)
    : FOptions(std::move(options)), FSectionName(sectionName) {
  Load();
}

QString TEditingSpecialPathInfo::ValuePath(const QString& key) const {
  return FOptions->BuildPath({kSpecialPaths, FSectionName, key});
}

// Values are replaced one by one, so an EConvertError midway leaves the earlier ones already
// changed.
void TEditingSpecialPathInfo::Load() {
  FFlushCacheOnEachWrite =
      SettingToBoolean(FOptions->GetValueDef(ValuePath(QStringLiteral("FlushCacheOnEachWrite")), false));
  FLimitMaximumSpeed =
      SettingToBoolean(FOptions->GetValueDef(ValuePath(QStringLiteral("LimitMaximumSpeed")), false));
  FPath = FOptions->GetValueDef(ValuePath(QStringLiteral("Path")), QString()).toString();
  FMaximumSpeedKBytes = SettingToInteger(
      FOptions->GetValueDef(ValuePath(QStringLiteral("MaximumSpeedKBytes")), QStringLiteral("16")),
      kMinSpecialPathSpeedKBytes, kMaxSpecialPathSpeedKBytes);
}

// The speed is written as held; its range is applied at the next Load.
void TEditingSpecialPathInfo::Save() {
  FOptions->SetValue(ValuePath(QStringLiteral("Path")), FPath);
  FOptions->SetValue(ValuePath(QStringLiteral("FlushCacheOnEachWrite")), FFlushCacheOnEachWrite);
  FOptions->SetValue(ValuePath(QStringLiteral("LimitMaximumSpeed")), FLimitMaximumSpeed);
  FOptions->SetValue(ValuePath(QStringLiteral("MaximumSpeedKBytes")), FMaximumSpeedKBytes);
}

TEffectiveSpecialPathInfo::TEffectiveSpecialPathInfo(ICommonOptionsPtr, const QString& sourcePath,
                                                     const QString& targetPath)
    : FSourcePath(WithTrailingSlash(sourcePath)), FTargetPath(WithTrailingSlash(targetPath)) {
  for (const IEditingSpecialPathInfoPtr& rule : TSFBehaviour::ReadAllSpecialPathInfos()) {
    if (!rule->GetLimitMaximumSpeed()) continue;
    const QString prefix = WithTrailingSlash(rule->GetPath());
    // Source and target are tested separately, since one rule may cover both. With limits of 500
    // for /data and 200 for an empty path, a copy from /data/a to /backup/b gets 200.
    if (FSourcePath.startsWith(prefix, Qt::CaseSensitive)) {
      FLimitMaximumSpeed = true;
      FMaximumSpeedKBytes = std::min(FMaximumSpeedKBytes, rule->GetMaximumSpeedKBytes());
    }
    if (FTargetPath.startsWith(prefix, Qt::CaseSensitive)) {
      FLimitMaximumSpeed = true;
      FMaximumSpeedKBytes = std::min(FMaximumSpeedKBytes, rule->GetMaximumSpeedKBytes());
      FFlushCacheOnEachWrite = FFlushCacheOnEachWrite || rule->GetFlushCacheOnEachWrite();
    }
  }
}
