/*
 * Hands a link to the desktop's handler.
 */
#include "ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

namespace tillscribe {
void ShellOpen(const QString &target)
{
    // The URL is parsed tolerantly; openUrl's result is ignored.
    QDesktopServices::openUrl(QUrl(target, QUrl::TolerantMode));
}

} // namespace tillscribe
