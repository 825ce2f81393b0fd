#pragma once
// Icon indexes stand in for the system image list: every icon-theme name gets a
// stable index for the life of the process, so item caches and views can keep plain
// integers. Index 0 is the generic file icon, which is also what a cached 0 means.
// Views turn an index back into a name and load it from the icon theme.

#include <QString>
#include <QStringList>

class TIconRegistry {
 public:
  TIconRegistry();
  // The index of the icon name, registering it on first use.
  int IndexOf(const QString& iconName);
  // The name of an index; the generic name for an unknown index.
  QString NameOf(int index) const;
  int Count() const;

  static QString GenericFileIconName();
};

// The process's registry (safe from any thread).
TIconRegistry& IconRegistry();
