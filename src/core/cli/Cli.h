#pragma once

#include <QTextStream>

namespace corvane {

// "--get-id": prints this computer's remote ID, logging in to the signalling
// server first when no ID is stored yet. Returns the process exit status
// (0, or non-zero with a message on standard error). Needs a running
// QCoreApplication; no display.
int runGetId();

// "--set-password": reads the custom access password from the first line of
// in and stores it (digest and keychain) as this computer's password.
int runSetPassword(QTextStream& in);

} // namespace corvane
