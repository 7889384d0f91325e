#pragma once
// The operations a run can carry out and the pair of choices that starts each:
// the one table the window, the command line and the tests go through. Each
// value is the operation's code, which the progress handlers and reports read.

#include <QList>
#include <QtGlobal>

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

// How the bar follows an upload whose end is not the end of the run: it stops
// following once it has reached its share of the bar.
struct TransferRescale {
    double factor;
    int maximumAddend;
    int positionAddend;
};

// What the rest of the program knows of an operation: one row each, so that a
// new operation, or a changed one, is written in one place.
struct OperationFacts {
    Operation operation;
    std::optional<RadioChoices> choices; // the pair that starts it
    FirmwareChoice firmware;             // the firmware file it sends
    bool writesAddress;                  // it may leave the modem without its own MAC address
    // The fixed waits of its way to success, in milliseconds; transfers come on top.
    quint32 leastRunMs;
    std::optional<TransferRescale> rescale;
    const char *shortName;               // "patch, keep": the journal's history lists
    const char *runName;                 // "full image": what a sentence calls such a run
};

// The row of an operation; every value of Operation has one.
const OperationFacts &factsOf(Operation operation);
// Every row, None first.
const QList<OperationFacts> &allOperations();
// The row whose code a journal holds; nullptr for a code no operation has.
const OperationFacts *factsOfCode(int code);

inline bool isPatch(Operation operation) { return factsOf(operation).firmware == FirmwareChoice::Patch; }
inline bool isImage(Operation operation) { return factsOf(operation).firmware == FirmwareChoice::Image; }
