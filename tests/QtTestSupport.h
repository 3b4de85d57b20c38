// Helpers for the widget tests: run the event loop until something holds,
// act from inside the nested loops of modal windows, and press keys and
// click through the window system.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tillscribe::test {

// Processes events until done() holds or ms have passed; false on time-out.
template <typename Predicate>
bool WaitUntil(Predicate done, int ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs step once, as soon as ready() holds, from a timer: the code under
// test may sit in a nested event loop (a modal window, a preview), which
// keeps timers running. A step that is never ready ends the test program,
// since the windows waiting for it would otherwise wait for ever.
inline void RunWhen(const char *what, std::function<bool()> ready, std::function<void()> step, int ms = 20000)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, [timer, what, ready, step, clock, ms] {
        if (!ready()) {
            if (clock.elapsed() > ms) {
                std::fprintf(stderr, "Timed out waiting for %s\n", what);
                std::abort();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

// A key pressed in a window as the window system delivers it: to the
// window's focus widget, and not at all while a modal window blocks it.
inline void PressIn(QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window->window()->windowHandle(), key, modifiers);
}

// A click on a control, delivered through its window as PressIn does.
inline void ClickIn(QWidget *control)
{
    QWidget *window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      control->mapTo(window, control->rect().center()));
}

} // namespace tillscribe::test
