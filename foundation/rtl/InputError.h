#pragma once
// A mistake in what the program was given (a command's key, a setting): shown as a
// plain message that names the key, never offered as a fault of the program.

#include "foundation/rtl/Exceptions.h"

SF_DECLARE_EXCEPTION(EInputError, ECheckError);
