#pragma once
// The password of --password-stdin.

#include <cstddef>
#include <string>

// The first line of standard input, false when there is none. On a terminal it is
// asked for with "Password: " on standard error and typed without echo; the
// terminal is left as it was found, also when a signal ends the program meanwhile.
// Reading stops one byte past maxBytes: a longer line comes back that long.
bool readPasswordLine(std::string &line, std::size_t maxBytes);

// The first line of standard input as it comes, one byte past maxBytes at most.
bool readBoundedLine(std::string &line, std::size_t maxBytes);
