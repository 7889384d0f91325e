#include "cli/password_prompt.h"

#include <iostream>

// std::getline would take a line of any length; one byte past the bound is
// enough to tell the caller the line is too long.
bool readBoundedLine(std::string &line, std::size_t maxBytes)
{
    line.clear();
    int c = 0;
    while ((c = std::cin.get()) != std::char_traits<char>::eof()) {
        if (c == '\n')
            return true;
        line.push_back(char(c));
        if (line.size() > maxBytes)
            return true;
    }
    return !line.empty();
}
