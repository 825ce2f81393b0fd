#pragma once
// What callers that only hold an exception_ptr want to know of it.

#include <QString>

#include <exception>

// The message alone, as a user reads it; "Unknown error" for what is no exception.
QString ExceptionMessage(const std::exception_ptr& AError);
// The silent abort or one of its kin: work ended without a word to say.
bool IsSilentAbort(const std::exception_ptr& AError);
