#pragma once
// Empties the PC's ARP cache so the modem is found again after it reboots.

// Starts the platform's flush tool without a shell and without waiting; the
// outcome is not looked at.
void flushPlatformArpCache();
