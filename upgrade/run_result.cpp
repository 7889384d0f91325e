#include "upgrade/run_result.h"


namespace {

struct StateName {
    ModemState state;
    const char *name;
};

constexpr StateName StateNames[] = {
    {ModemState::Untouched, "untouched"},
    {ModemState::UploadInterrupted, "upload-interrupted"},
    {ModemState::FileHandedOver, "file-handed-over"},
    {ModemState::ConfigurationRestored, "configuration-restored"},
    {ModemState::PatchIn, "patch-in"},
    {ModemState::PatchInNotReset, "patch-in-not-reset"},
    {ModemState::PatchInReset, "patch-in-reset"},
    {ModemState::ImageFactoryAddress, "image-factory-address"},
    {ModemState::ImageAddressSent, "image-address-sent"},
    {ModemState::ImageConfigurationBack, "image-configuration-back"},
    {ModemState::ImageAddressConfirmed, "image-address-confirmed"},
    {ModemState::AddressSent, "address-sent"},
    {ModemState::AddressConfirmed, "address-confirmed"},
};

} // namespace

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NothingToDo: return QStringLiteral("nothing-to-do");
    case Verdict::Success: return QStringLiteral("success");
    case Verdict::FailedBeforeWrite: return QStringLiteral("failed-before-write");
    case Verdict::FailedAfterWrite: return QStringLiteral("failed-after-write");
    case Verdict::Stopped: return QStringLiteral("stopped");
    case Verdict::IdentityConflict: return QStringLiteral("identity-conflict");
    }
    return QString();
}

QString modemStateName(ModemState state)
{
    for (const StateName &entry : StateNames) {
        if (entry.state == state)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

bool modemStateFromName(const QString &name, ModemState *state)
{
    for (const StateName &entry : StateNames) {
        if (name == QLatin1String(entry.name)) {
            *state = entry.state;
            return true;
        }
    }
    return false;
}

QString addressOwed(Operation operation, const QString &originalMac, const QString &requestedMac)
{
    return operation == Operation::SetMacAddress ? requestedMac : originalMac;
}

QString RunResult::addressOwed() const
{
    return ::addressOwed(operation, originalMac, requestedMac);
}

quint32 leastRunMilliseconds(Operation operation)
{
    return factsOf(operation).leastRunMs;
}
