/*
 * Hands out integer indexes for icon names from one process-wide table. Every registry object
 * works on the same state under its mutex. Names leads from index to name and Indexes back again;
 * names are only ever appended, so an index once given keeps its meaning.
 */
#include "foundation/platform/IconRegistry.h"

#include <QHash>

#include <mutex>

namespace {
struct TRegistryState {
  std::mutex Lock;
  QStringList Names;
  QHash<QString, int> Indexes;
};

// One state shared by every registry object, so indexes agree process-wide.
TRegistryState& State() {
  static TRegistryState state;
  return state;
}
}  // namespace

TIconRegistry::TIconRegistry() {
  IndexOf(GenericFileIconName());
}

QString TIconRegistry::GenericFileIconName() {
  return QStringLiteral("application-octet-stream");
}

int TIconRegistry::IndexOf(const QString& iconName) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  // The generic icon has to take index 0 before any other name is added; the first new name after
  // it gets 1.
  if (s.Names.isEmpty()) {
    s.Names.append(GenericFileIconName());
    s.Indexes.insert(GenericFileIconName(), 0);
  }
  if (iconName.isEmpty()) return 0;
  auto it = s.Indexes.constFind(iconName);
  if (it != s.Indexes.constEnd()) return it.value();
  const int index = static_cast<int>(s.Names.size());
  s.Names.append(iconName);
  s.Indexes.insert(iconName, index);
  return index;
}

QString TIconRegistry::NameOf(int index) const {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  // An index such as -1 or one past the end must not reach at(), which requires a valid position.
  if (index < 0 || index >= s.Names.size()) return GenericFileIconName();
  return s.Names.at(index);
}

int TIconRegistry::Count() const {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  return static_cast<int>(s.Names.size());
}

TIconRegistry& IconRegistry() {
  static TIconRegistry registry;
  return registry;
}
