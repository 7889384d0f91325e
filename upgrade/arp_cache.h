#pragma once
// Empties the PC's ARP cache so the modem is found again after it reboots.

class QProcess;

// Starts the platform's flush tool without a shell and without waiting; the
// outcome is not looked at. One source file per system.
void flushPlatformArpCache();

// Starts tool detached, with a bare environment and no output.
void startFlushTool(QProcess &tool);
