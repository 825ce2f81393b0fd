#pragma once
// Runs a button's, key's or notice's work in a navigator window: a failure is traced
// and shown over the owner, a user's stop stays quiet, and nothing leaves the slot.

#include <functional>

class QWidget;

void SFGuardedAction(QWidget* AOwner, const std::function<void()>& AWork);
