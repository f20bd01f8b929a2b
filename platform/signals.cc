#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zv::platform {
namespace {

// A library may start a thread of its own before main blocks the signals (the JavaScript engine of
// the webview does), so a signal can land on a thread that does not block it. The handler makes
// that harmless: wherever a signal lands, its number goes into this pipe, which the waiting
// thread reads.
int g_pipe[2] = {-1, -1};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void on_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int wait_for_termination_signal() {
  sigset_t set = termination_set();
  if (g_pipe[0] < 0) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
  }
  // This thread takes the signals that no other thread takes.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  unsigned char b = 0;
  while (true) {
    ssize_t n = ::read(g_pipe[0], &b, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return b;
}

void raise_termination_signal() { ::kill(::getpid(), SIGTERM); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zv::platform
