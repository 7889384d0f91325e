#pragma once
// The password of --password-stdin.

#include <string>

// The first line of standard input, false when there is none. On a terminal it is
// asked for with "Password: " on standard error and typed without echo; the
// terminal is left as it was found, also when a signal ends the program meanwhile.
bool readPasswordLine(std::string &line);
