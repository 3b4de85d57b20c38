/*
 * Sends every error that escapes a handler, or the delivery of any event, to the standard error
 * box, so the program keeps running.
 */
#include "Application.h"

#include "MessageBoxes.h"



namespace tillscribe {

void ShowStandardError(const char *what)
{
    ShowMessage(MsgKind::Error, QString::fromLocal8Bit(what));
}

bool RunGuarded(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        ShowStandardError(e.what());
    } catch (...) {
        ShowStandardError("Unknown error");
    }
    return false;
}

TillscribeApplication::TillscribeApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TillscribeApplication::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    // When delivery throws, result stays false and the event counts as not handled.
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

} // namespace tillscribe
