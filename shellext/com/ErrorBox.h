#pragma once
// Where the extension shows an error that must not cross its boundary: a message box
// in a host with a screen, standard error otherwise (console helper, offscreen runs).
// Tests install their own sink.

#include <QString>

#include <exception>
#include <functional>

using TShellErrorSink = std::function<void(const QString& AText)>;

// Null: back to the default.
void SFSetShellErrorSink(TShellErrorSink ASink);
// Shows the exception's message; never raises.
void SFShowShellException(std::exception_ptr AError) noexcept;
// Shows a text the same way; never raises.
void SFShowShellMessage(const QString& AText) noexcept;
