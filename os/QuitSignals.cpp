/*
 * Turns quit signals into event-loop calls. The handler writes one byte to a socket pair; a
 * QSocketNotifier on the other end wakes the loop, reads the byte and runs the action.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tillscribe {
namespace {

int gSignalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int signo)
{
    // The write may change errno, and the interrupted code must find its own value again.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void OnQuitSignals(QObject *context, std::function<void()> action)
{
    // The socket pair is made once and shared by every later call.
    if (gSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action] {
        unsigned char byte;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
        action();
    });
    struct sigaction handler = {};
    handler.sa_handler = OnQuitSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &handler, nullptr);
}

} // namespace tillscribe
