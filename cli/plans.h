#pragma once
// From a command line to the runs it asks for: one plan per modem, with the
// login, the folders and the local files checked before anything is sent.

#include "cli/cli_options.h"
#include "cli/modem_run.h"

#include <QList>

// The plans in the order of the modems. Throws UserError: Usage for a hosts
// file, address, time scale or password input that cannot be used; MissingFile
// for a local file or folder the operation needs. Reads the password from
// standard input, ULMARE_PASSWORD or the window's remembered login, and makes
// the folders a bench writes to.
QList<RunPlan> buildPlans(const CliOptions &options);

// Why a bench cannot keep this modem's files in a folder named after it, as
// written in the hosts file; empty when it can. One source file per system.
QString benchFolderRefusal(const QString &host);
