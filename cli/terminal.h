#pragma once
// What the CLI needs to know of the terminal it writes to. One source file per system.

#include <cstdio>

enum class Stream { Input, Output, Error };

// A terminal (a Windows console), not a file, a pipe or a null device.
bool isTerminal(Stream stream);
// The size of the terminal out writes to, asked at each call so that a resized
// window is followed; COLUMNS and LINES, then 80 by 24, when it has none.
int terminalColumns(std::FILE *out);
int terminalRows(std::FILE *out);
// Once at start: standard output and error take UTF-8 and line ends as written
// (a JSON line ends in LF everywhere), and a console draws the live bar's
// cursor movements.
void prepareTerminal();
