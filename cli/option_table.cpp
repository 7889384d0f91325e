/*
 * Describes the command line as tables: each command holds rows of options, and the same rows feed
 * the parsing, the help text and the synopsis. A row's handler checks one value and stores it in
 * the ParseState, along with markers for options whose mere presence matters. Once the handlers
 * have run, the command's finish function judges the collected options together, because options
 * may come in any order. Bad input is thrown as a usage error, except that a command's refuse
 * function returns the error to its caller. The tables are built once and hold nothing of a
 * particular parse, so lookups can hand out references to them.
 */
#include "cli/option_table.h"

#include "cli/help_text.h"
#include "console/modem_console.h"

#include <QDir>
#include <algorithm>

// Fetches the second word of an option's value, such as FILE after "--config backup". Nothing is
// consumed when it returns no value, so in "--config backup --json" the word --json is still there
// to be read as an option. A file name that begins with two dashes has to be written with a path,
// as in "./--name"; a single leading dash is accepted.
std::optional<QString> ParseState::takeWordOfTheValue()
{
    // The test for the end comes first because at() may not be called with an index past the last
    // argument.
    if (atEnd() || arguments_.at(next_).isEmpty() || arguments_.at(next_).startsWith(QLatin1String("--")))
        return std::nullopt;
    return take();
}

namespace {

// The name is given without its dashes and serves the error text alone.
quint16 portValue(const QString &name, const QString &value)
{
    bool ok = false;
    const uint port = value.toUInt(&ok);
    // Text, a negative number or one too large for a uint leaves ok false. The range needs its own
    // test, since 65557 parses well and the cast below would turn it into 21.
    if (!ok || port == 0 || port > 65535)
        throw usageError(QStringLiteral("invalid port for --%1: %2").arg(name, shortQuote(value)));
    return static_cast<quint16>(port);
}

// The address --set-mac writes, in capitals as the modem reports it; refused
// before anything is sent when no device may own it.
QString setMacValue(const QString &value)
{
    // The refusal is the reason in words, and an empty one means the address is accepted.
    if (const QString refusal = macAddressRefusal(value); !refusal.isEmpty())
        throw usageError(QStringLiteral("--set-mac: %1").arg(refusal));
    return value.toUpper();
}

// Makes a row for an option without a value: the empty value name is what the help and the
// synopsis go by to print none. The setter receives the CliOptions and not the whole state, so a
// flag made here cannot set markers such as hostGiven.
CliOption flag(const char *name, const char *help, std::function<void(CliOptions &)> set)
{
    // The setter is captured by copy because the row lives on in the table after this function has
    // returned.
    return CliOption(QString::fromLatin1(name), QString(), QString::fromUtf8(help),
                     [set](ParseState &state, const QString &) { set(state.options); });
}

// --help and --version: what follows them is not read.
CliOption endingTheCommandLine(CliOption option)
{
    // The capture copies the old handler before the assignment replaces it. A wrapper that looked
    // up option.handler when called would find itself there.
    option.handler = [set = option.handler](ParseState &state, const QString &value) {
        set(state, value);
        // Set after the option's own handler, which would leave it unset by throwing.
        state.finished = true;
    };
    return option;
}

// The rows every command shares.
CliOption helpOption()
{
    CliOption help = endingTheCommandLine(flag("help", "This text.", [](CliOptions &o) { o.help = true; }));
    // An alias is stored with its dash, while names are stored without theirs and get "--" when
    // printed.
    help.alias = QStringLiteral("-h");
    return help;
}

// The help text is a parameter because the commands print different JSON events; the name, the
// setter and the mark below are the same for each.
CliOption jsonOption(const char *help)
{
    CliOption json = flag("json", help, [](CliOptions &o) { o.json = true; });
    json.shapesErrors = true;
    return json;
}

// The handler is a parameter because the commands treat the address differently: an operation also
// records that --host was given and leaves an empty address to the final check, while history
// refuses an empty one at once.
CliOption hostOption(const char *help, CliOption::Handler handler)
{
    return CliOption(QStringLiteral("host"), QStringLiteral("ADDR"), QString::fromUtf8(help), std::move(handler));
}

// The rows appear in the help and the synopsis in the order they have here. A handler judges its
// own value and nothing else; a rule that involves a second option belongs in
// checkOperationOptions, since that option may not have been read yet.
QList<CliOption> operationOptions()
{
    return {
        hostOption("The modem's IPv4 address or host name.",
                   [](ParseState &state, const QString &value) {
                       state.options.host = value;
                       // Kept apart from the address so that --host with an empty value is told
                       // from no --host at all; the two get different errors.
                       state.hostGiven = true;
                   }),
        CliOption(QStringLiteral("hosts"), QStringLiteral("FILE"),
                  QStringLiteral("A bench: one address a line, \"#\" starts a comment."),
                  [](ParseState &state, const QString &value) {
                      state.options.hostsFile = value;
                      state.hostsGiven = true;
                  }),
        CliOption(QStringLiteral("parallel"), QStringLiteral("N"),
                  QStringLiteral("Modems of a bench run at once (default 4), each on its own thread."),
                  [](ParseState &state, const QString &value) {
                      bool ok = false;
                      state.options.parallel = value.toInt(&ok);
                      // A word that is no number leaves ok false, and 0 and 65 fail the range. The
                      // value is already stored by then, but the throw ends the handler before it
                      // can be taken for a good one.
                      if (!ok || state.options.parallel < 1 || state.options.parallel > 64)
                          throw usageError(QStringLiteral("invalid value for --parallel (1 to 64): %1").arg(shortQuote(value)));
                  }),
        CliOption(QStringLiteral("firmware"), QStringLiteral("no|patch|image"),
                  QStringLiteral("The firmware to send: none, TEPatch.bin or TEImage.bin."),
                  [](ParseState &state, const QString &value) {
                      // The marker tells "--firmware no" from a command line that never mentions
                      // firmware. The first is a stated choice, the second is refused by
                      // checkOperationOptions unless another kind of run was asked for.
                      state.firmwareGiven = true;
                      if (value == QLatin1String("no"))
                          state.options.firmware = FirmwareChoice::None;
                      else if (value == QLatin1String("patch"))
                          state.options.firmware = FirmwareChoice::Patch;
                      else if (value == QLatin1String("image"))
                          state.options.firmware = FirmwareChoice::Image;
                      else
                          throw usageError(QStringLiteral("invalid value for --firmware (no, patch or image): %1")
                                               .arg(shortQuote(value)));
                  }),
        CliOption(QStringLiteral("config"), QStringLiteral("keep|default|backup FILE|restore FILE"),
                  QStringLiteral("What becomes of the modem's configuration: kept, reset to the factory one, saved "
                                 "in FILE or loaded from FILE."),
                  [](ParseState &state, const QString &value) {
                      // Needed for the same reason as firmwareGiven: an operation must state both
                      // halves of the pair.
                      state.configGiven = true;
                      CliOptions &o = state.options;
                      if (value == QLatin1String("keep")) {
                          o.config = ConfigurationChoice::Keep;
                      } else if (value == QLatin1String("default")) {
                          o.config = ConfigurationChoice::Default;
                      } else if (value == QLatin1String("backup") || value == QLatin1String("restore")) {
                          // These two choices have a value of two words. The handler was passed
                          // the first and fetches the second itself.
                          o.config = value == QLatin1String("backup") ? ConfigurationChoice::Backup
                                                                      : ConfigurationChoice::Restore;
                          const std::optional<QString> file = state.takeWordOfTheValue();
                          if (!file)
                              throw usageError(QStringLiteral("--config %1 needs a FILE").arg(shortQuote(value)));
                          // Kept as typed. Whether a relative or an absolute name is allowed
                          // depends on --hosts, which may come later on the command line.
                          o.file = *file;
                      } else {
                          throw usageError(QStringLiteral("invalid value for --config (keep, default, backup FILE or "
                                                          "restore FILE): %1")
                                               .arg(shortQuote(value)));
                      }
                  }),
        CliOption(QStringLiteral("user"), QStringLiteral("NAME"),
                  QStringLiteral("Login name (default: the window's remembered one, else \"adsl\")."),
                  [](ParseState &state, const QString &value) {
                      // Bytes that are no UTF-8 arrive as lone surrogates: Qt's
                      // encoding would silently send another user name.
                      if (!QStringView(value).isValidUtf16())
                          throw usageError(QStringLiteral("--user: the user name is not valid UTF-8"));
                      state.options.user = value;
                  }),
        flag("password-stdin",
             "Read the password from the first line of standard input (on a terminal: asked for on standard error, "
             "not echoed).",
             [](CliOptions &o) { o.passwordStdin = true; }),
        CliOption(QStringLiteral("ftp-port"), QStringLiteral("N"), QStringLiteral("The modem's FTP port (default 21)."),
                  [](ParseState &state, const QString &value) {
                      state.options.ftpPort = portValue(QStringLiteral("ftp-port"), value);
                  }),
        CliOption(QStringLiteral("telnet-port"), QStringLiteral("N"),
                  QStringLiteral("The modem's Telnet console port (default 23)."),
                  [](ParseState &state, const QString &value) {
                      state.options.telnetPort = portValue(QStringLiteral("telnet-port"), value);
                  }),
        CliOption(QStringLiteral("timeout"), QStringLiteral("SECONDS"),
                  QStringLiteral("Time limit of each modem's run (default 900, 0 for none). At the limit the run "
                                 "stops as closing the window stops it: the transfer is broken off, then the run "
                                 "ends, with the outcome \"timed-out\" (exit code 6). A limit shorter than the "
                                 "operation's least time (its fixed waits, times ULMARE_TIME_SCALE) is a usage error "
                                 "that names it."),
                  [](ParseState &state, const QString &value) {
                      bool ok = false;
                      state.options.timeoutSeconds = value.toInt(&ok);
                      // A timer counts milliseconds in an int.
                      if (!ok || state.options.timeoutSeconds < 0 || state.options.timeoutSeconds > 2000000)
                          throw usageError(QStringLiteral("invalid value for --timeout (whole seconds, 0 for none): %1")
                                               .arg(shortQuote(value)));
                  }),
        CliOption(QStringLiteral("set-mac"), QStringLiteral("ADDRESS"),
                  QStringLiteral("Log in, read the MAC address the modem holds, write ADDRESS (six pairs of hex "
                                 "digits joined by \":\"), wait for the reboot and read it back. Only with --host, "
                                 "never with --hosts, --firmware or --config. A broadcast or multicast address "
                                 "(first octet odd) or the all-zero address is a usage error; nothing is sent."),
                  [](ParseState &state, const QString &value) { state.options.setMac = setMacValue(value); }),
        flag("overwrite-mac",
             "With --set-mac: write ADDRESS although it is not the original address of a modem the journal keeps "
             "waiting at this address, so the address the modem holds may be its own. Without it such a write is "
             "asked about on a terminal and otherwise refused (nothing is written, exit code 1).",
             [](CliOptions &o) { o.overwriteMac = true; }),
        flag("put-back",
             "Log in, read the MAC address each modem holds and put back what the journal says it is owed: its "
             "original address (the --set-mac steps) and the configuration saved before a full image (the copy kept "
             "in the journal's folder), each confirmed by the modem. A modem that reports an address of its own is "
             "matched to it; one that reports another address is the modem waiting at this address when only one "
             "waits there, and with several nothing is written (\"identity-conflict\"). With --host or --hosts, "
             "never with --firmware, --config or --set-mac.",
             [](CliOptions &o) { o.putBack = true; }),
        flag("identify",
             "Log in, read the MAC address each modem holds and say what the journal keeps for it (its open items, "
             "or those of the modems waiting at its address); nothing is written. The result's \"mac\" holds the "
             "address. With --host or --hosts, never with --firmware, --config, --set-mac or --put-back.",
             [](CliOptions &o) { o.identify = true; }),
        flag("another-modem",
             "With --firmware image: when the journal keeps modems waiting at this address (open items) and the "
             "modem reports none of their original addresses, this is another modem: go on; they stay waiting. "
             "Without it the run stops before writing anything, with the outcome \"identity-conflict\" (exit code "
             "7), the waiting modems and the command that puts one back.",
             [](CliOptions &o) { o.anotherModem = true; }),
        flag("unknown-config",
             "With --config restore FILE: send FILE although no backup of this program made it (its SHA-256 is not "
             "among those of the configurations the journal records as downloaded). Without it such a file is asked "
             "about on a terminal (answered \"n\": exit code 4) and otherwise refused with exit code 2. A firmware "
             "file (TEPatch.bin, TEImage.bin in any letter case) or a file larger than any configuration this "
             "program downloads is never sent (exit code 3).",
             [](CliOptions &o) { o.unknownConfig = true; }),
        jsonOption("One JSON object a line for each event: \"status\", \"progress\", \"message\", \"firmware\" "
                   "(before a patch or an image is sent: \"operation\", \"name\", \"path\", \"size\", \"sha256\", and "
                   "what the journal knows of the file: \"journal\", \"journalRuns\", \"journalFailed\"), then "
                   "\"result\" (and \"summary\" at the end of a bench), each with its \"time\" (UTC, ISO 8601 to the "
                   "millisecond). The result holds \"outcome\", \"exitCode\", \"operation\" (the one asked: 31 stays "
                   "31 while its configuration goes back), \"message\" and, where present, \"mac\" (the address read "
                   "before the write), \"requestedMac\" (--set-mac's address; in a conflict the journal's), "
                   "\"readBackMac\", \"modemState\", \"files\" ([{name, path, size, sha256}] sent), \"runId\" (the "
                   "journal's) and, after a write that did not succeed, \"savedConfiguration\"."),
        helpOption(),
        endingTheCommandLine(flag("version", "The program's version.", [](CliOptions &o) { o.version = true; })),
    };
}

// What the options of an operation's command line say together.
void checkOperationOptions(ParseState &state)
{
    // The kinds of run are tried in a fixed order: identify, put-back, set-MAC, then a firmware
    // and configuration pair. Each of the first three refuses what does not go with it and
    // returns, so the code after it can count on that kind not being asked for. The first broken
    // rule is the one reported, which makes the order of the tests decide the message. Nothing in
    // the state is changed.
    const CliOptions &o = state.options;
    // Equal markers cover both mistakes in one test: neither option given, or both.
    if (state.hostGiven == state.hostsGiven)
        throw usageError(QStringLiteral("give either --host ADDR or --hosts FILE"));
    if (state.hostGiven && o.host.isEmpty())
        throw usageError(QStringLiteral("--host needs an address"));
    // Tested ahead of the branches because those for identify and put-back return without looking
    // at this option.
    if (o.overwriteMac && o.setMac.isEmpty())
        throw usageError(QStringLiteral("--overwrite-mac goes only with --set-mac"));
    // For the three kinds of run that return early and so never reach the tests of these two
    // options at the end.
    const auto noImageOrRestoreOptions = [&] {
        if (o.anotherModem)
            throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
        if (o.unknownConfig)
            throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
    };
    if (o.identify) {
        // Put-back is refused here, so "--identify --put-back" is reported as a misuse of
        // --identify and the next branch need not mention identify.
        if (state.firmwareGiven || state.configGiven || !o.setMac.isEmpty() || o.putBack)
            throw usageError(QStringLiteral("--identify goes without --firmware, --config, --set-mac and --put-back"));
        noImageOrRestoreOptions();
        return;
    }
    if (o.putBack) {
        if (state.firmwareGiven || state.configGiven || !o.setMac.isEmpty())
            throw usageError(QStringLiteral("--put-back goes without --firmware, --config and --set-mac"));
        noImageOrRestoreOptions();
        return;
    }
    // A non-empty address serves as the marker that --set-mac was given, so there is no separate
    // one in the state.
    if (!o.setMac.isEmpty()) {
        // One address belongs to one modem: a bench would give it to all of them.
        if (state.hostsGiven)
            throw usageError(QStringLiteral("--set-mac goes only with --host: one modem at a time"));
        if (state.firmwareGiven || state.configGiven)
            throw usageError(QStringLiteral("--set-mac goes without --firmware and --config"));
        noImageOrRestoreOptions();
        return;
    }
    // Reached when no other kind of run was asked for, so the pair must be there in full.
    if (!state.firmwareGiven || !state.configGiven)
        throw usageError(QStringLiteral("give both --firmware and --config"));
    // A pair that starts no operation: backup and restore go only without
    // firmware, keep and default only with it.
    const bool configOnly = o.config == ConfigurationChoice::Backup || o.config == ConfigurationChoice::Restore;
    // The choice between the texts names the half that does not fit: "--firmware patch --config
    // backup FILE" gets the first, "--firmware no --config keep" the second.
    if (operationFor(o.choices()) == Operation::None) {
        throw usageError(configOnly ? QStringLiteral("--config backup/restore goes only with --firmware no")
                                    : QStringLiteral("--firmware no goes only with --config backup FILE or restore FILE"));
    }
    // Only a full image asks whether the modem is the one an unfinished run left.
    if (o.anotherModem && o.firmware != FirmwareChoice::Image)
        throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
    if (o.unknownConfig && o.config != ConfigurationChoice::Restore)
        throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
    // Restore is not part of this test: one absolute source can be read for each modem, while an
    // absolute backup target would be the same file for all of them.
    if (state.hostsGiven && o.config == ConfigurationChoice::Backup && QDir::isAbsolutePath(o.file))
        throw usageError(QStringLiteral("with --hosts the backup FILE must be a relative name: "
                                        "each modem's copy goes in its own folder"));
    // The test of configOnly matters because backup and restore are the choices that fill in the
    // file name.
    if (state.hostsGiven && configOnly && !QDir::isAbsolutePath(o.file)) {
        // Otherwise one modem's file could be another's, or lie outside the bench.
        const QString clean = QDir::cleanPath(o.file);
        // The path is cleaned first so that a climb hidden in the middle shows at the front:
        // "a/../../x" becomes "../x" and is refused, while "a/../x" becomes "x" and passes. The
        // slash in the prefix lets a name such as "..x" through.
        if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
            throw usageError(QStringLiteral("with --hosts a relative FILE must stay inside each modem's folder: %1")
                                 .arg(o.file));
    }
}

// Leaves the command's name empty, which marks it as the one that runs when no command word is
// given.
CliCommand operationsCommand()
{
    CliCommand command;
    command.options = operationOptions();
    command.refuse = [](const QString &argument, const QString &name, Refusal why) {
        // The first two cases return their error at once. An unknown option leaves the switch,
        // because one name among the unknown ones gets an answer of its own.
        switch (why) {
        case Refusal::NoOption:
            return usageError(QStringLiteral("unexpected argument: %1").arg(shortQuote(argument)));
        case Refusal::ValueOnAFlag:
            return usageError(QStringLiteral("--%1 takes no value").arg(shortQuote(name)));
        case Refusal::Unknown:
            break;
        }
        // This message quotes neither the argument nor the name, so nothing typed along with
        // --password shows up in it.
        if (name == QLatin1String("password"))
            return usageError(QStringLiteral("a password is never taken from the command line: "
                                             "use --password-stdin or ULMARE_PASSWORD"));
        return usageError(QStringLiteral("unknown option: %1").arg(shortQuote(argument)));
    };
    command.finish = checkOperationOptions;
    return command;
}

// "ulmare-cli history [--host ADDR] [--json]": reads the journal, touches no modem.
CliCommand historyCommand()
{
    // The name set here is the word cliCommandFor looks for right after the program's name.
    CliCommand command;
    command.name = QStringLiteral("history");
    command.options = {
        hostOption("Only the open items and runs at this modem address, however it is written (127.1 is "
                   "127.0.0.1).",
                   [](ParseState &state, const QString &value) {
                       // Refused here because this command sets no marker for a given --host:
                       // further on, an empty address could not be told from no address.
                       if (value.isEmpty())
                           throw usageError(QStringLiteral("--host needs an address"));
                       state.options.host = value;
                   }),
        jsonOption("One JSON object a line: the open items (\"event\": \"open-item\"), then the runs (\"event\": "
                   "\"run\"); nothing on standard output when there are none."),
        helpOption(),
    };
    // The name and the reason are ignored: an unknown option, a stray word and a value on a flag
    // get the same sentence, which lists all the command takes.
    command.refuse = [](const QString &argument, const QString &, Refusal) {
        return usageError(QStringLiteral("history takes only --json and --host ADDR: %1").arg(shortQuote(argument)));
    };
    // No option of this command says that it was chosen, so the finish step records it.
    command.finish = [](ParseState &state) { state.options.history = true; };
    return command;
}

// "ulmare-cli forget MAC": closes a modem's open items in the journal.
CliCommand forgetCommand()
{
    // The one command with an operand. The address it stores also does the work of two markers: a
    // non-empty one means an operand was already taken, an empty one at the end means none came.
    CliCommand command;
    command.name = QStringLiteral("forget");
    command.operand = QStringLiteral("MAC");
    command.options = {helpOption()};
    // Shared by the two functions below, each of which captures its own copy because both outlive
    // this call.
    const auto refusal = [](const QString &argument) {
        return usageError(QStringLiteral("forget takes one MAC address: %1").arg(shortQuote(argument)));
    };
    command.takeOperand = [refusal](ParseState &state, const QString &word) {
        // Refuses a second address, and any word with a leading dash before it could be reported
        // as a malformed address.
        if (!state.options.forget.isEmpty() || word.startsWith(QLatin1Char('-')))
            throw refusal(word);
        // Only the form is tested here; the rule about addresses no device may own belongs to
        // --set-mac.
        if (!isWellFormedMacAddress(word))
            throw usageError(QStringLiteral("forget %1: not a MAC address (six pairs of hex digits joined by \":\")")
                                 .arg(shortQuote(word)));
        // Stored in capitals like the address of --set-mac, so "aa:bb:cc:00:11:22" and its
        // upper-case spelling give the same value.
        state.options.forget = word.toUpper();
    };
    command.refuse = [refusal](const QString &argument, const QString &, Refusal) { return refusal(argument); };
    // Catches the bare "ulmare-cli forget", for which the operand function has no word to judge.
    command.finish = [](ParseState &state) {
        if (state.options.forget.isEmpty())
            throw usageError(QStringLiteral("forget needs the modem's original MAC address (see ulmare-cli history)"));
    };
    return command;
}

} // namespace

// The list is built at the first call and lives until the program ends, which keeps the references
// returned by the functions below valid. The operations command must stay first: cliCommandFor
// falls back to the first entry, and cliOptionTable takes its options from it.
const QList<CliCommand> &cliCommands()
{
    static const QList<CliCommand> commands{operationsCommand(), historyCommand(), forgetCommand()};
    return commands;
}

// Finds the command by the word right after the program's name, which is argument 0, and nowhere
// else. "ulmare-cli --json history" therefore selects the operations command, for which "history"
// is an ordinary argument.
const CliCommand &cliCommandFor(const QStringList &arguments)
{
    const QList<CliCommand> &commands = cliCommands();
    if (arguments.size() > 1) {
        const auto named = std::find_if(commands.begin(), commands.end(), [&](const CliCommand &command) {
            return !command.name.isEmpty() && command.name == arguments.at(1);
        });
        if (named != commands.end())
            return *named;
    }
    // Taken for an empty command line too, and for a first word that names no command; its own
    // checks then report what is wrong.
    return commands.constFirst();
}

// Covers the operations command alone; the options of history and forget are reached through their
// own entries in cliCommands.
const QList<CliOption> &cliOptionTable()
{
    return cliCommands().constFirst().options;
}

QString cliOptionsHelp()
{
    // Each option's left part is put together first, for example "  -h, --help" or "  --host
    // ADDR", and wrappedHelp then joins it with the description.
    QString text;
    for (const CliOption &option : cliOptionTable()) {
        QString head = QStringLiteral("  ");
        if (!option.alias.isEmpty())
            head += option.alias + QStringLiteral(", ");
        head += QStringLiteral("--") + option.name;
        if (!option.value.isEmpty())
            head += QLatin1Char(' ') + option.value;
        text += wrappedHelp(head, option.help, 22);
    }
    return text;
}

// Builds the usage line from the command's table, so a new row shows up in it without further
// work. For history it gives "ulmare-cli history [--host ADDR] [--json]", for forget "ulmare-cli
// forget MAC": an operand stands bare because it is required, and options stand in brackets.
QString commandSynopsis(const CliCommand &command)
{
    QStringList words{QStringLiteral("ulmare-cli")};
    if (!command.name.isEmpty())
        words << command.name;
    if (!command.operand.isEmpty())
        words << command.operand;
    for (const CliOption &option : command.options) {
        // The help row is shared by the commands and is left out of the line. Its name is taken
        // from helpOption itself, so renaming the option there keeps this test working.
        if (option.name == helpOption().name)
            continue;
        words << QStringLiteral("[--%1%2]").arg(option.name, option.value.isEmpty() ? QString() : QLatin1Char(' ') + option.value);
    }
    return words.join(QLatin1Char(' '));
}
