#pragma once
// Start-up of the file-system library, called once from each program's main()
// before other threads run: makes the manager and registers the file systems in
// the order that decides who answers a name (the first claimant wins).

// Registers, in order: the shell namespace (the local disk when it cannot be built),
// the null file system, then the RAM file system.
void InitializeFileSystemManager();
