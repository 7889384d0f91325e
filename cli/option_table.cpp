#include "cli/option_table.h"

#include <QStringList>

const QList<CliOption> &cliOptionTable()
{
    static const QList<CliOption> table{
        {QStringLiteral("host"), QStringLiteral("ADDR"), QStringLiteral("The modem's IPv4 address or host name."), {}},
        {QStringLiteral("hosts"), QStringLiteral("FILE"), QStringLiteral("A bench: one address a line, \"#\" starts a comment."), {}},
        {QStringLiteral("parallel"), QStringLiteral("N"),
         QStringLiteral("Modems of a bench run at once (default 4), each on its own thread."), {}},
        {QStringLiteral("firmware"), QStringLiteral("no|patch|image"),
         QStringLiteral("The firmware to send: none, TEPatch.bin or TEImage.bin."), {}},
        {QStringLiteral("config"), QStringLiteral("keep|default|backup FILE|restore FILE"),
         QStringLiteral("What becomes of the modem's configuration: kept, reset to the factory one, saved in FILE or "
                        "loaded from FILE."),
         {}},
        {QStringLiteral("user"), QStringLiteral("NAME"),
         QStringLiteral("Login name (default: the window's remembered one, else \"adsl\")."), {}},
        {QStringLiteral("password-stdin"), {},
         QStringLiteral("Read the password from the first line of standard input (on a terminal: asked for on "
                        "standard error, not echoed)."),
         {}},
        {QStringLiteral("ftp-port"), QStringLiteral("N"), QStringLiteral("The modem's FTP port (default 21)."), {}},
        {QStringLiteral("telnet-port"), QStringLiteral("N"), QStringLiteral("The modem's Telnet console port (default 23)."), {}},
        {QStringLiteral("timeout"), QStringLiteral("SECONDS"),
         QStringLiteral("Time limit of each modem's run (default 900, 0 for none). At the limit the run stops as "
                        "closing the window stops it: the transfer is broken off, then the run ends, with the outcome "
                        "\"timed-out\" (exit code 6). A limit shorter than the operation's least time (its fixed "
                        "waits, times ULMARE_TIME_SCALE) is a usage error that names it."),
         {}},
        {QStringLiteral("set-mac"), QStringLiteral("ADDRESS"),
         QStringLiteral("Log in, read the MAC address the modem holds, write ADDRESS (six pairs of hex digits joined "
                        "by \":\"), wait for the reboot and read it back. Only with --host, never with --hosts, "
                        "--firmware or --config. A broadcast or multicast address (first octet odd) or the all-zero "
                        "address is a usage error; nothing is sent."),
         {}},
        {QStringLiteral("overwrite-mac"), {},
         QStringLiteral("With --set-mac: write ADDRESS although it is not the original address of a modem the "
                        "journal keeps waiting at this address, so the address the modem holds may be its own. "
                        "Without it such a write is asked about on a terminal and otherwise refused (nothing is "
                        "written, exit code 1)."),
         {}},
        {QStringLiteral("put-back"), {},
         QStringLiteral("Log in, read the MAC address each modem holds and put back what the journal says it is "
                        "owed: its original address (the --set-mac steps) and the configuration saved before a full "
                        "image (the copy kept in the journal's folder), each confirmed by the modem. A modem that "
                        "reports an address of its own is matched to it; one that reports another address is the "
                        "modem waiting at this address when only one waits there, and with several nothing is "
                        "written (\"identity-conflict\"). With --host or --hosts, never with --firmware, --config or "
                        "--set-mac."),
         {}},
        {QStringLiteral("identify"), {},
         QStringLiteral("Log in, read the MAC address each modem holds and say what the journal keeps for it (its "
                        "open items, or those of the modems waiting at its address); nothing is written. The result's "
                        "\"mac\" holds the address. With --host or --hosts, never with --firmware, --config, "
                        "--set-mac or --put-back."),
         {}},
        {QStringLiteral("another-modem"), {},
         QStringLiteral("With --firmware image: when the journal keeps modems waiting at this address (open items) "
                        "and the modem reports none of their original addresses, this is another modem: go on; they "
                        "stay waiting. Without it the run stops before writing anything, with the outcome "
                        "\"identity-conflict\" (exit code 7), the waiting modems and the command that puts one "
                        "back."),
         {}},
        {QStringLiteral("unknown-config"), {},
         QStringLiteral("With --config restore FILE: send FILE although no backup of this program made it (its "
                        "SHA-256 is not among those of the configurations the journal records as downloaded). "
                        "Without it such a file is asked about on a terminal (answered \"n\": exit code 4) and "
                        "otherwise refused with exit code 2. A firmware file (TEPatch.bin, TEImage.bin in any letter "
                        "case) or a file larger than any configuration this program downloads is never sent (exit "
                        "code 3)."),
         {}},
        {QStringLiteral("json"), {},
         QStringLiteral("One JSON object a line for each event: \"status\", \"progress\", \"message\", "
                        "\"firmware\" (before a patch or an image is sent: \"operation\", \"name\", \"path\", "
                        "\"size\", \"sha256\", and what the journal knows of the file: \"journal\", "
                        "\"journalRuns\", \"journalFailed\"), then \"result\" (and \"summary\" at the end of a "
                        "bench), each with its \"time\" (UTC, ISO 8601 to the millisecond). The result holds \"outcome\", \"exitCode\", \"operation\" (the one asked: "
                        "31 stays 31 while its configuration goes back), \"message\" and, where present, \"mac\" (the "
                        "address read before the write), \"requestedMac\" (--set-mac's address; in a conflict the "
                        "journal's), \"readBackMac\", \"modemState\", \"files\" ([{name, path, size, sha256}] sent), "
                        "\"runId\" (the journal's) and, after a write that did not succeed, \"savedConfiguration\"."),
         {}},
        {QStringLiteral("help"), {}, QStringLiteral("This text."), QStringLiteral("-h")},
        {QStringLiteral("version"), {}, QStringLiteral("The program's version."), {}},
    };
    return table;
}

const CliOption *findCliOption(const QString &name)
{
    for (const CliOption &option : cliOptionTable()) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

QString cliOptionsHelp()
{
    constexpr qsizetype HelpColumn = 22;
    constexpr qsizetype Width = 78;
    QString text;
    for (const CliOption &option : cliOptionTable()) {
        QString head = QStringLiteral("  ");
        if (!option.alias.isEmpty())
            head += option.alias + QStringLiteral(", ");
        head += QStringLiteral("--") + option.name;
        if (!option.value.isEmpty())
            head += QLatin1Char(' ') + option.value;
        // A long head takes a line of its own; the help starts below it.
        QString line = head.size() + 2 <= HelpColumn ? head.leftJustified(HelpColumn) : QString();
        if (line.isEmpty())
            text += head + QLatin1Char('\n');
        for (const QString &word : option.help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (line.size() > HelpColumn && line.size() + 1 + word.size() > Width) {
                text += line + QLatin1Char('\n');
                line.clear();
            }
            if (line.size() <= HelpColumn)
                line = line.leftJustified(HelpColumn) + word;
            else
                line += QLatin1Char(' ') + word;
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}
