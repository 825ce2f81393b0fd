#pragma once
// The running instance of a deliverable: its name (empty for the default instance),
// the settings roots of the user and the machine, a hash that tells instances of the
// program apart, and named folder templates from which instance-specific folders are
// derived. Templates are registered and the name is set during start-up, before other
// threads read the folders, so nothing here is locked.

#include "foundation/rtl/Object.h"
#include "foundation/text/HashedStringList.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TApplicationInstance : public TObject {
 public:
  TApplicationInstance();
  ~TApplicationInstance() override;

  // A template is a folder text holding the placeholder "%s" once, at the place where
  // the instance part goes (the instance name and '/', or nothing for the default
  // instance). Only that placeholder is replaced: the rest of the text, which may hold
  // '%' from a user's home path, is taken literally. A template without a placeholder
  // gives the same folder for every instance.
  QString GetTemplate(const QString& name) const;
  // Stores the template and derives its folder.
  void SetTemplate(const QString& name, const QString& value);
  // The folder derived from the template of that name. A name never registered (or
  // registered with an empty text) is an assertion failure.
  QString GetFolder(const QString& name) const;

  const QString& InstanceName() const { return FInstanceName; }
  // Stores the name and derives every folder again.
  void SetInstanceName(const QString& value);
  const QString& ApplicationTypePrefix() const { return FApplicationTypePrefix; }
  // Stored and returned only; no folder depends on it, but the folders are derived again.
  void SetApplicationTypePrefix(const QString& value);

  bool IsPortable() const { return FIsPortable; }
  bool IsDebug() const { return FIsDebug; }

  // The user's roaming and local settings roots and the machine's, each with a
  // trailing '/'.
  QString GetUserSettingsPath() const;
  QString GetLocalUserSettingsPath() const;
  QString GetCommonSettingsPath() const;

  // Tells instances of the program apart: the program file (from /proc/self/exe, so it
  // does not vary with how the program was called), the instance name and the portable
  // flag. Stable across runs.
  QString GetInstanceHash() const;
  // The hash of "<program path>:<instance name>:<True|False>": MD5 over the bytes of the
  // text (the path through the path codec, so undecodable names stay distinct), as 32
  // upper-case hexadecimal digits.
  static QString InstanceHashOf(const QString& programPath, const QString& instanceName, bool isPortable);

 private:
  void UpdateFolder(const QString& name, const QString& folderTemplate);
  void UpdateFolders();

  QString FInstanceName;
  bool FIsDebug = false;
  bool FIsPortable = false;
  std::unique_ptr<TUTF8RTHashedStringList> FTemplates;
  std::unique_ptr<TUTF8RTHashedStringList> FFolders;
  QString FApplicationTypePrefix;
};

// The process's instance, made on first use and kept for the whole run.
TApplicationInstance& ApplicationInstance();
