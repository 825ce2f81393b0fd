/*
 * Keeps the setup form factories in registration order, so a factory's index does not change when
 * later ones are appended.
 */
#include "app/remote/setup/FileSystemFormManager.h"

void TFileSystemFormManager::RegisterFormFactory(const IRegisterFormFactoryPtr& AFormFactory) {
  FFormFactories.push_back(AFormFactory);
}

void TFileSystemFormManager::FillFactories(std::vector<IRegisterFormFactoryPtr>& AFactories) const {
  AFactories.insert(AFactories.end(), FFormFactories.begin(), FFormFactories.end());
}

IRegisterFormFactoryPtr TFileSystemFormManager::GetFactoryByIndex(int AIndex) const {
  // The test precedes the cast to size_t, which would turn -1 into a huge index.
  if (AIndex < 0 || AIndex >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  return FFormFactories[static_cast<size_t>(AIndex)];
}

TFileSystemFormManager& FileSystemFormManager() {
  static TFileSystemFormManager manager;
  return manager;
}
