#pragma once
// The operations a run can carry out and the pair of choices that starts each:
// the one table the window, the command line and the tests go through. Each
// value is the operation's code, which the progress handlers and reports read.

#include <optional>

enum class Operation : int {
    None = 0,                        // no pair of choices matched: nothing to do
    BackupConfiguration = 11,
    RestoreConfiguration = 12,
    PatchKeepConfiguration = 21,
    PatchDefaultConfiguration = 22,
    ImageKeepConfiguration = 31,
    ImageDefaultConfiguration = 32,
    SetMacAddress = 41,              // the modem's MAC address written back on its own (no pair starts it)
};

// The checked button of each group of choices: "No", "Patch", "Full Image";
// "Keep Courrent Configuration", "Restore Configuration to Default ",
// "Backup Configuration to file", "Restore Configuration from file".
enum class FirmwareChoice { None, Patch, Image };
enum class ConfigurationChoice { Keep, Default, Backup, Restore };

struct RadioChoices {
    // The default pair is one that matches no operation.
    FirmwareChoice firmware = FirmwareChoice::None;
    ConfigurationChoice configuration = ConfigurationChoice::Keep;

    bool operator==(const RadioChoices &) const = default;
};

// The operation of a pair of choices; None when no operation has that pair.
Operation operationFor(const RadioChoices &choices);
// The pair that starts an operation; nothing for None and set-MAC, which no pair starts.
std::optional<RadioChoices> choicesFor(Operation operation);
