#pragma once
// The worker's target on a routed path: a stream of the file-system manager, made
// (with its folders) or opened through the parent folder's item, written at offsets,
// and committed before it is released.

#include "copyengine/fsroute/WorkerTarget.h"

#include <memory>

std::unique_ptr<ISFTargetWriter> SFMakeStreamTargetWriter();
