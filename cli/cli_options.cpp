/*
 * Parses the command line against the option table of the command that cliCommandFor picks.
 * parseCommandLine hands takeArgument one argument at a time, and the handlers share one
 * ParseState whose options become the result. A UserError on the way goes through readPastTheError
 * and leaves as a CommandLineError.
 */
#include "cli/cli_options.h"

#include "cli/option_table.h"

#include <algorithm>

namespace {

const QLatin1String OptionPrefix("--");

const CliOption *findOption(const CliCommand &command, const QString &name)
{
    const auto found = std::find_if(command.options.begin(), command.options.end(),
                                    [&](const CliOption &option) { return option.name == name; });
    return found == command.options.end() ? nullptr : &*found;
}

// One argument of the command line, and the value it takes with it.
void takeArgument(const CliCommand &command, ParseState &state)
{
    const QString arg = state.take();
    const auto shortForm = std::find_if(command.options.begin(), command.options.end(), [&](const CliOption &option) {
        return !option.alias.isEmpty() && option.alias == arg;
    });
    const bool isShortForm = shortForm != command.options.end();
    if (!isShortForm && !arg.startsWith(OptionPrefix)) {
        if (!command.takeOperand)
            throw command.refuse(arg, QString(), Refusal::NoOption);
        command.takeOperand(state, arg);
        return;
    }
    // "--name" or "--name=value"
    const QString body = isShortForm ? shortForm->name : arg.sliced(OptionPrefix.size());
    // Cut at the first '=', so the value may hold more of them: --name=a=b gives a=b.
    const qsizetype eq = body.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? body : body.first(eq);
    const CliOption *option = findOption(command, name);
    if (!option)
        throw command.refuse(arg, name, Refusal::Unknown);
    if (option->value.isEmpty() && eq >= 0)
        throw command.refuse(arg, name, Refusal::ValueOnAFlag);
    QString value;
    if (eq >= 0) {
        // Empty for "--name=", which does not reach for the next argument.
        value = body.sliced(eq + 1);
    } else if (!option->value.isEmpty()) {
        if (state.atEnd())
            throw usageError(QStringLiteral("missing value for --%1").arg(name));
        // Taken whatever it looks like, even when it starts with "--".
        value = state.take();
    }
    option->handler(state, value);
}

// After a usage error the options that say how to report it still count
// wherever they stand, as long as they stand alone.
void readPastTheError(const CliCommand &command, ParseState &state)
{
    while (!state.atEnd()) {
        const QString arg = state.take();
        for (const CliOption &option : command.options) {
            // Matches the whole argument, as these handlers get an empty value: --name=x is passed
            // over.
            if (option.shapesErrors && (arg == OptionPrefix + option.name || (!option.alias.isEmpty() && arg == option.alias)))
                option.handler(state, QString());
        }
    }
}

} // namespace

RadioChoices CliOptions::choices() const
{
    return {firmware, config};
}

Operation CliOptions::operation() const
{
    // Identify outranks a MAC write or a put-back, which in turn outrank the pair of choices.
    if (identify)
        return Operation::None;
    return setMac.isEmpty() && !putBack ? operationFor(choices()) : Operation::SetMacAddress;
}

CliOptions parseCommandLine(const QStringList &arguments)
{
    const CliCommand &command = cliCommandFor(arguments);
    // Skips the program's name, and the command's name too when it has one.
    ParseState state(arguments, command.name.isEmpty() ? 1 : 2);
    try {
        while (!state.atEnd() && !state.finished)
            takeArgument(command, state);
        if (!state.finished)
            command.finish(state);
    } catch (const UserError &error) {
        // Must come before the throw: a --json after the bad argument is only taken here.
        readPastTheError(command, state);
        throw CommandLineError(error, state.options.json);
    }
    return state.options;
}

QString shortQuote(const QString &text)
{
    constexpr qsizetype Shown = 60;
    QString shown = text.left(Shown);
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    // The dots come on top of the 60: a 61-character text gives 63.
    return text.size() > Shown ? shown + QStringLiteral("...") : shown;
}
