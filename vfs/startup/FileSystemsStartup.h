#pragma once
// Start-up of the file-system library, called once from each program's main()
// before other threads run: makes the manager and registers the file systems in
// the order that decides who answers a name (the first claimant wins).

// Registers, in order: the local disk (standing for the shell namespace until that
// exists), the null file system, then the RAM file system.
void InitializeFileSystemManager();
