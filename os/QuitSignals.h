// SIGTERM, SIGINT and SIGHUP turned into calls on the event loop.
//
//   OnQuitSignals(&app, [] { QCoreApplication::quit(); });
//
// The handler only writes the signal's number to a socket; the action runs
// later on the event loop, where anything may be done. Each signal runs the
// action again, so a second signal reaches a program that is busy closing.
#pragma once

#include <functional>

class QObject;

namespace tillscribe {

// Runs action on the event loop for every quit signal (context owns the watch).
void OnQuitSignals(QObject *context, std::function<void()> action);

} // namespace tillscribe
