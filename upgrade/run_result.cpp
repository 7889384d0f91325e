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

// The fixed waits of each flow's way to success (console waits of 300 ms per
// connect attempt, per login line and per question, the pauses between steps
// and the reboot waits); transfers come on top.
quint32 leastRunMilliseconds(Operation operation)
{
    constexpr quint32 connect = 300;
    constexpr quint32 login = 600;
    constexpr quint32 question = 300;
    constexpr quint32 reboot = 10000;
    switch (operation) {
    case Operation::PatchDefaultConfiguration:
        return reboot + connect + login + 300;
    case Operation::ImageKeepConfiguration:
        return connect + login + question + 500 + 500 + 2000 // before the image
            + reboot + connect + login                        // back after the image
            + reboot + connect                                // back after the address
            + connect + login + question;                     // the read-back's session
    case Operation::ImageDefaultConfiguration:
        return connect + login + question + 500 + reboot + connect + login + 500 + reboot + connect + login
            + question;
    case Operation::SetMacAddress:
        return connect + login + question + reboot + connect + login + question;
    case Operation::None:
    case Operation::BackupConfiguration:
    case Operation::RestoreConfiguration:
    case Operation::PatchKeepConfiguration:
        return 0;
    }
    return 0;
}
