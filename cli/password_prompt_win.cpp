#include "cli/password_prompt.h"

// A Windows console reads the line as typed.
bool readPasswordLine(std::string &line, std::size_t maxBytes)
{
    return readBoundedLine(line, maxBytes);
}
