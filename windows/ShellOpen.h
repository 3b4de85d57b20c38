// Opens a web or mail link with the desktop's own handler.
//
//   ShellOpen("https://www.example.com/");
//   ShellOpen("mailto:support@example.com");
//
// The target is handed over whole, whatever its length. Failures are not
// reported. Tests see what was handed over through the desktop's own hook
// (QDesktopServices::setUrlHandler for the scheme).
#pragma once

#include <QString>

namespace tillscribe {

void ShellOpen(const QString &target);

} // namespace tillscribe
