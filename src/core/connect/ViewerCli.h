#pragma once

#include <QString>

#include <cstdio>

namespace corvane {

// "corvane --connect ID --password-stdin --screenshot FILE": connects to the
// computer ID as a viewer without a window, writes its first decoded picture
// as PNG to FILE and ends the session.
struct ViewerCliOptions {
    QString idRemote;
    QString screenshotPath;
    // Attempts (first one and retries, 5 seconds apart) before giving up.
    int attempts = 3;
};

// Exit statuses of runConnect.
enum ViewerCliStatus {
    kViewerOk = 0,
    kViewerNotConnected = 1, // refused, unreachable, no picture: the reason is printed
    kViewerNotWritten = 3,   // the picture came but FILE could not be written
    kViewerUsage = 64,
};

// Reads the password from the first line of `in` (a second line, if any,
// answers a two-factor code request), runs the session and returns the exit
// status; reasons go to standard error. Opens the viewer's own settings
// profile (its own remote ID and keychain items, so that it never takes over
// the identity of a window running as host on the same account). Needs a
// running QCoreApplication and the platform installed; no display.
int runConnect(const ViewerCliOptions& options, FILE* in);

} // namespace corvane
