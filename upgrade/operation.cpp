#include "upgrade/operation.h"

#include <array>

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
    for (const Row &row : Pairs) {
        if (row.operation == operation)
            return RadioChoices{row.firmware, row.configuration};
    }
    return std::nullopt;
}
