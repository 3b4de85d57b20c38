// The application object: the help file name and the standard error box.
//
//   TillscribeApplication app(argc, argv);
//   app.SetHelpFile("TILLSCRIBE.hlp");
//   connect(button, &QPushButton::clicked, form, Guarded(form, &Form::btnClick));
//
// An error that no handler catches is shown in the standard error box and
// ends only the handler that raised it; the program runs on. Handlers are
// connected through Guarded, which is that one place.
#pragma once

#include "QuitSignals.h"

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace tillscribe {

// Shows an uncaught error's text in the standard error box.
void ShowStandardError(const char *what);

// Runs the handler; an error that leaves it goes to the standard error box.
// Returns false when it did.
bool RunGuarded(const std::function<void()> &handler);

// A slot that runs form->handler() through RunGuarded.
template <typename Form, typename Handler>
auto Guarded(Form *form, Handler handler)
{
    return [form, handler](auto &&...) { RunGuarded([form, handler] { (form->*handler)(); }); };
}

class TillscribeApplication : public QApplication {
public:
    TillscribeApplication(int &argc, char **argv);

    QString HelpFile() const { return helpFile_; }
    void SetHelpFile(const QString &name) { helpFile_ = name; }

    // The last net under every event: no error ends the program.
    bool notify(QObject *receiver, QEvent *event) override;

private:
    QString helpFile_;
};

} // namespace tillscribe
