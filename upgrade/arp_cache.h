#pragma once
// Empties the PC's ARP cache so the modem is found again after it reboots.

class QString;

// Forgets the modem's hardware address: on Linux the flush tool, started without
// a shell and without waiting; on Windows the system's neighbour table, the
// modem's entry alone, with no child process. The outcome is not looked at.
// One source file per system.
void flushPlatformArpCache(const QString &host);
