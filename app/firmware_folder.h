#pragma once
// Which folder the window looks for the firmware in, before the user chooses
// one: a folder that is the user's to write (a full image saves TEcfg.bin
// there), never the program's own (Program Files, /usr/bin), which the Start
// menu or a double-click on the program may make the current one.

#include <QString>

// Empty when the window may use and remember folder; else why not, in words
// that follow "This folder is not remembered: ".
QString firmwareFolderRefusal(const QString &folder);

// The folder the program was started in when the window may use it and it is
// not the home folder itself (where a menu or shortcut starts programs);
// otherwise the user's documents folder, or the home folder without one.
QString defaultFirmwareFolder();
