#include "app/startup/FileSystemsStep.h"

void SFCreateFileSystemManager() {}

void SFPersonalizeFileSystems() {}

void SFDisposeFileSystems() {}
