#pragma once
// The operations a run can carry out; each value is the operation's code, the
// number `OperationMode` holds, which the progress handlers and reports read.

enum class Operation : int {
    None = 0,                        // no pair of choices matched: nothing to do
    BackupConfiguration = 11,
    RestoreConfiguration = 12,
    PatchKeepConfiguration = 21,
    PatchDefaultConfiguration = 22,
    ImageKeepConfiguration = 31,
    ImageDefaultConfiguration = 32,
    SetMacAddress = 41,              // the modem's MAC address written back on its own (no choice of the window's)
    ImagePutBackConfiguration = 99,  // 31 while it uploads the configuration it saved
};
