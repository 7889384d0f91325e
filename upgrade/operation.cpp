/*
 * Maps the two radio choices to an operation and back through one list of pairs, and keeps a row
 * of facts for every operation. The facts table takes its choices from that same list, so a pair
 * is written only once. Lookups go by the numeric code: factsOfCode() answers nullptr for an
 * unknown one, while factsOf() treats a missing row as a programming error and throws.
 */
#include "upgrade/operation.h"

#include <array>
#include <stdexcept>

namespace {
struct Row {
    FirmwareChoice firmware;
    ConfigurationChoice configuration;
    Operation operation;
};

using F = FirmwareChoice;
using C = ConfigurationChoice;
// Every pair not listed starts nothing.
constexpr std::array<Row, 6> Pairs{{
    {F::None, C::Backup, Operation::BackupConfiguration},
    {F::None, C::Restore, Operation::RestoreConfiguration},
    {F::Patch, C::Keep, Operation::PatchKeepConfiguration},
    {F::Patch, C::Default, Operation::PatchDefaultConfiguration},
    {F::Image, C::Keep, Operation::ImageKeepConfiguration},
    {F::Image, C::Default, Operation::ImageDefaultConfiguration},
}};
} // namespace

// The default choices, None with Keep, are not among the pairs and so give Operation::None.
Operation operationFor(const RadioChoices &choices)
{
    for (const Row &row : Pairs) {
        if (row.firmware == choices.firmware && row.configuration == choices.configuration)
            return row.operation;
    }
    return Operation::None;
}

std::optional<RadioChoices> choicesFor(Operation operation)
{
    // Works backwards only because each operation stands in the list once; with a second pair, the
    // first would win.
    for (const Row &row : Pairs) {
        if (row.operation == operation)
            return RadioChoices{row.firmware, row.configuration};
    }
    return std::nullopt;
}

namespace {
// The waits of the console and the flows: 300 ms per connect attempt, per login
// line and per question; ten seconds for each reboot.
constexpr quint32 Connect = 300;
// Two login lines of 300 ms each.
constexpr quint32 Login = 600;
constexpr quint32 Question = 300;
constexpr quint32 Reboot = 10000;

const QList<OperationFacts> &table()
{
    using Op = Operation;
    // Built on the first call and kept until the program ends, so pointers and references to rows
    // stay valid. The waits add up to 11200 ms for patch with default, 26600 for image with keep
    // (4200 + 10900 + 10300 + 1200), 24300 for image with default and 12400 for set-MAC. They
    // repeat the delays of the flows: a wait changed there must be changed here.
    static const QList<OperationFacts> rows{
        {Op::None, std::nullopt, FirmwareChoice::None, false, 0, std::nullopt, "operation", "run"},
        {Op::BackupConfiguration, choicesFor(Op::BackupConfiguration), FirmwareChoice::None, false, 0, std::nullopt,
         "backup", "configuration backup"},
        {Op::RestoreConfiguration, choicesFor(Op::RestoreConfiguration), FirmwareChoice::None, false, 0, std::nullopt,
         "restore", "configuration restore"},
        {Op::PatchKeepConfiguration, choicesFor(Op::PatchKeepConfiguration), FirmwareChoice::Patch, false, 0,
         std::nullopt, "patch, keep", "patch"},
        {Op::PatchDefaultConfiguration, choicesFor(Op::PatchDefaultConfiguration), FirmwareChoice::Patch, false,
         Reboot + Connect + Login + 300, TransferRescale{0.95, 350, 100}, "patch, default", "patch"},
        {Op::ImageKeepConfiguration, choicesFor(Op::ImageKeepConfiguration), FirmwareChoice::Image, true,
         Connect + Login + Question + 500 + 500 + 2000 // before the image
             + Reboot + Connect + Login                  // back after the image
             + Reboot + Connect                          // back after the address
             + Connect + Login + Question,               // the read-back's session
         TransferRescale{0.85, 500, 150}, "image, keep", "full image"},
        {Op::ImageDefaultConfiguration, choicesFor(Op::ImageDefaultConfiguration), FirmwareChoice::Image, true,
         Connect + Login + Question + 500 + Reboot + Connect + Login + 500 + Reboot + Connect + Login + Question,
         TransferRescale{0.9, 400, 100}, "image, default", "full image"},
        {Op::SetMacAddress, std::nullopt, FirmwareChoice::None, true,
         Connect + Login + Question + Reboot + Connect + Login + Question, std::nullopt, "set MAC address",
         "MAC address setting"},
    };
    return rows;
}
} // namespace

const QList<OperationFacts> &allOperations()
{
    return table();
}

// Takes a plain int so that a code read from a journal can be tested before it is used as an
// Operation.
const OperationFacts *factsOfCode(int code)
{
    for (const OperationFacts &row : table()) {
        if (static_cast<int>(row.operation) == code)
            return &row;
    }
    return nullptr;
}

const OperationFacts &factsOf(Operation operation)
{
    if (const OperationFacts *row = factsOfCode(static_cast<int>(operation)))
        return *row;
    // Reached when a value is added to the enum without a row, or when an unchecked number was
    // cast to Operation; isPatch() and isImage() throw the same way.
    throw std::logic_error("an operation without a row");
}
