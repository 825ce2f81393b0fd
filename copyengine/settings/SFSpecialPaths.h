#pragma once
// Special paths: user rules for one path prefix each. Copies reading from or writing
// below a rule's path may be held to a maximum speed, and writes below it may be
// flushed one by one (safe write). The rules live in the user settings file, one
// section "SpecialPaths/SpecialPath<32 hex digits>" per rule. The editing view holds
// one rule for the behaviour dialog; the effective view is what the rules give one
// copy from a source to a target.

#include "foundation/options/CommonOptions.h"
#include "foundation/rtl/Interface.h"

#include <QString>

#include <memory>
#include <vector>

// The speed a rule reads back as when it stores none.
inline constexpr int kDefaultSpecialPathSpeedKBytes = 16;
// Stored speeds are brought into this range when read: 0 or less would stop the copy
// for ever, and more than this overflows the limit in bytes per second.
inline constexpr int kMinSpecialPathSpeedKBytes = 1;
inline constexpr int kMaxSpecialPathSpeedKBytes = 2097151;
// The effective speed when no limiting rule covers the copy.
inline constexpr int kNoSpecialPathSpeedLimit = 2147483647;

class IEditingSpecialPathInfo : public IInterface {
 public:
  static constexpr const char* IID = "{E96934DC-BA99-4052-9A1D-2A3171BB4B91}";

  // Move the four values between the object and its section of the store.
  // Load raises EConvertError when a stored value is not of its type.
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual QString GetPath() const = 0;
  virtual bool GetFlushCacheOnEachWrite() const = 0;
  virtual bool GetLimitMaximumSpeed() const = 0;
  virtual int GetMaximumSpeedKBytes() const = 0;
  // The setters change the object only.
  virtual void SetPath(const QString& value) = 0;
  virtual void SetFlushCacheOnEachWrite(bool value) = 0;
  virtual void SetLimitMaximumSpeed(bool value) = 0;
  virtual void SetMaximumSpeedKBytes(int value) = 0;
};
using IEditingSpecialPathInfoPtr = std::shared_ptr<IEditingSpecialPathInfo>;
using TSpecialPathInfoList = std::vector<IEditingSpecialPathInfoPtr>;

class TEditingSpecialPathInfo : public IEditingSpecialPathInfo {
 public:
  // A rule named `sectionName` below "SpecialPaths" of the store, loaded at once.
  TEditingSpecialPathInfo(ICommonOptionsPtr options, const QString& sectionName);

  void Load() override;
  void Save() override;
  QString GetPath() const override { return FPath; }
  bool GetFlushCacheOnEachWrite() const override { return FFlushCacheOnEachWrite; }
  bool GetLimitMaximumSpeed() const override { return FLimitMaximumSpeed; }
  int GetMaximumSpeedKBytes() const override { return FMaximumSpeedKBytes; }
  void SetPath(const QString& value) override { FPath = value; }
  void SetFlushCacheOnEachWrite(bool value) override { FFlushCacheOnEachWrite = value; }
  void SetLimitMaximumSpeed(bool value) override { FLimitMaximumSpeed = value; }
  void SetMaximumSpeedKBytes(int value) override { FMaximumSpeedKBytes = value; }

 private:
  QString ValuePath(const QString& key) const;

  ICommonOptionsPtr FOptions;
  QString FSectionName;
  QString FPath;
  bool FFlushCacheOnEachWrite = false;
  bool FLimitMaximumSpeed = false;
  int FMaximumSpeedKBytes = kDefaultSpecialPathSpeedKBytes;
};

class IEffectiveSpecialPathInfo : public IInterface {
 public:
  static constexpr const char* IID = "{6FD128B9-ECE8-4ADB-99A0-D709063DF0F5}";

  virtual bool GetFlushCacheOnEachWrite() const = 0;
  virtual bool GetLimitMaximumSpeed() const = 0;
  virtual int GetMaximumSpeedKBytes() const = 0;
};
using IEffectiveSpecialPathInfoPtr = std::shared_ptr<IEffectiveSpecialPathInfo>;

// Computed once from the stored rules. Speed: the smallest limit of the limiting
// rules that cover the source or the target (kNoSpecialPathSpeedLimit when none).
// Flush: set by a limiting rule that covers the target; a rule that does not limit
// contributes nothing. A rule covers a path when the path, with a trailing '/', begins
// with the rule's path with a trailing '/', letter case counting, so /data covers
// neither /Data/x nor /database/x; an empty rule path covers every path.
class TEffectiveSpecialPathInfo : public IEffectiveSpecialPathInfo {
 public:
  // The rules always come from the user settings store; `options` is not read.
  TEffectiveSpecialPathInfo(ICommonOptionsPtr options, const QString& sourcePath, const QString& targetPath);

  bool GetFlushCacheOnEachWrite() const override { return FFlushCacheOnEachWrite; }
  bool GetLimitMaximumSpeed() const override { return FLimitMaximumSpeed; }
  int GetMaximumSpeedKBytes() const override { return FMaximumSpeedKBytes; }

 private:
  bool FFlushCacheOnEachWrite = false;
  bool FLimitMaximumSpeed = false;
  int FMaximumSpeedKBytes = kNoSpecialPathSpeedLimit;
  QString FSourcePath;
  QString FTargetPath;
};

// Implemented by the behaviour dialog; its rule rows call their host through it.
class ISpecialPathsHost : public virtual IInterface {
 public:
  static constexpr const char* IID = "{3DEEE28D-42A8-454C-AD4D-0A40D5BEC6E6}";

  virtual void RealignSpecialPaths() = 0;
  virtual void SaveSpecialPaths() = 0;
  virtual void LoadSpecialPaths() = 0;
};
