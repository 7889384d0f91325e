#pragma once
// Failures of the modem console session; the text is what the user is shown.

#include "base/user_error.h"

class ConsoleError : public UserError {
public:
    using UserError::UserError;
};
