#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace corvane::server {

// Administration commands on the data folder (they work while the server runs).
// args: the command and its arguments, e.g. {"user", "add", "alice"}.
// Returns the process exit status; output goes to out, messages to err.
int runAdmin(const QString& dataDir, const QStringList& args, FILE* in, FILE* out, FILE* err);

} // namespace corvane::server
