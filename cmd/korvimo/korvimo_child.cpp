// korvimo_child.cpp: child commands run through /bin/sh -c, or programs run without a shell,
// within a time limit; see korvimo_child.h.
#include "korvimo_child.h"

#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_errors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvimo {

namespace {

using Clock = std::chrono::steady_clock;

// The process group that SIGINT and SIGQUIT are handed to while a command runs (0: none yet).
volatile sig_atomic_t forward_group = 0;

extern "C" void forward_signal(int sig) {
    if (forward_group > 0)
        ::kill(-static_cast<pid_t>(forward_group), sig);
}

// While it lives, SIGINT and SIGQUIT that reach this process go to the command's process group
// instead, as system() leaves them to its command; a signal this process ignores stays
// ignored. Made before the fork, so that no signal falls between the two.
class ForwardSignals {
  public:
    ForwardSignals() {
        saved_group_ = forward_group;
        forward_group = 0;
        struct sigaction forward {};
        forward.sa_handler = forward_signal;
        sigemptyset(&forward.sa_mask);
        for (size_t i = 0; i < 2; ++i) {
            ::sigaction(kSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN)
                ::sigaction(kSignals[i], &forward, nullptr);
        }
    }
    ForwardSignals(const ForwardSignals &) = delete;
    ForwardSignals &operator=(const ForwardSignals &) = delete;
    ~ForwardSignals() {
        for (size_t i = 0; i < 2; ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
        forward_group = saved_group_;
    }
    void to(pid_t group) { forward_group = group; }

  private:
    static constexpr int kSignals[2] = {SIGINT, SIGQUIT};
    struct sigaction old_[2]{};
    sig_atomic_t saved_group_ = 0;
};

// Forks the program at path with argv (made before the fork: the child allocates nothing) in a
// process group of its own; stdout_fd (when >= 0) becomes its standard output. The program is
// killed if this process ends first (a signal, the memory guard), so that no command outlives
// its caller. -1 when no child could be made.
pid_t start_child(const char *path, char *const argv[], int stdout_fd) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int sig : {SIGINT, SIGQUIT}) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
                ::signal(sig, SIG_DFL);
        }
        if (stdout_fd >= 0 && ::dup2(stdout_fd, STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execv(path, argv);
        ::_exit(127);
    }
    if (pid > 0)
        ::setpgid(pid, pid); // also here, so that the group exists before any kill
    return pid;
}

// start_child for the shell with cmdline.
pid_t start_shell(const std::string &cmdline, int stdout_fd) {
    const char *argv[] = {"sh", "-c", cmdline.c_str(), nullptr};
    return start_child("/bin/sh", const_cast<char *const *>(argv), stdout_fd);
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// Waits for pid until the deadline: true with *status once it has ended.
bool wait_until(pid_t pid, Clock::time_point deadline, int *status) {
    hads::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        pid_t got = ::waitpid(pid, status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR) {
            *status = -1;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, remaining_ms(deadline));
        } else {
            ::usleep(10000); // a kernel without process descriptors: look again shortly
        }
    }
}

// Ends the command's whole process group and waits for the shell.
int end_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string program_of(const std::string &cmdline) {
    return cmdline.substr(0, cmdline.find(' '));
}

void log_overrun(const std::string &program, int seconds) {
    log_failure(HADS_EINTERNAL,
                hads::strprintf(_("%s did not end within %d seconds; it was stopped\n"),
                                program.c_str(), seconds));
}

// Starts a child with start() and waits for it as run_command_within says.
template <class Start> int run_within(Start start, int seconds, bool *timed_out) {
    if (timed_out != nullptr)
        *timed_out = false;
    ForwardSignals signals;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    pid_t pid = start();
    if (pid < 0)
        return -1;
    signals.to(pid);
    int status = -1;
    if (wait_until(pid, deadline, &status))
        return status;
    if (timed_out != nullptr)
        *timed_out = true;
    return end_group(pid);
}

} // namespace

int run_command_within(const std::string &cmdline, int seconds, bool *timed_out) {
    return run_within([&] { return start_shell(cmdline, -1); }, seconds, timed_out);
}

int run_program_within(const std::vector<std::string> &argv, int stdout_fd, int seconds,
                       bool *timed_out) {
    if (argv.empty())
        return -1;
    std::vector<char *> words;
    for (const std::string &word : argv)
        words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);
    return run_within([&] { return start_child(words[0], words.data(), stdout_fd); }, seconds,
                      timed_out);
}

int run_command(const std::string &cmdline) {
    bool timed_out = false;
    int status = run_command_within(cmdline, kChildSeconds, &timed_out);
    if (timed_out)
        log_overrun(program_of(cmdline), kChildSeconds);
    return status;
}

bool exited_ok(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CommandPipe::CommandPipe(const std::string &cmdline, int seconds)
    : program_(program_of(cmdline)), seconds_(seconds),
      deadline_(Clock::now() + std::chrono::seconds(seconds)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    hads::UniqueFd read_end(ends[0]);
    hads::UniqueFd write_end(ends[1]);
    cookie_io_functions_t io{read_cookie, nullptr, nullptr, nullptr};
    FILE *fp = ::fopencookie(this, "r", io);
    if (fp == nullptr)
        return;
    pid_ = start_shell(cmdline, write_end.get());
    if (pid_ < 0) {
        std::fclose(fp);
        return;
    }
    fd_ = read_end.release();
    fp_ = fp;
}

CommandPipe::~CommandPipe() {
    drain();
    close();
}

ssize_t CommandPipe::read_cookie(void *cookie, char *buffer, size_t size) {
    auto *self = static_cast<CommandPipe *>(cookie);
    if (self->fd_ < 0)
        return 0;
    for (;;) {
        int wait = remaining_ms(self->deadline_);
        if (wait == 0 && Clock::now() >= self->deadline_) {
            self->stop_overrun();
            return 0;
        }
        pollfd p{self->fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        ssize_t n = ::read(self->fd_, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void CommandPipe::stop_overrun() {
    if (timed_out_)
        return;
    timed_out_ = true;
    ::kill(-pid_, SIGKILL);
    log_overrun(program_, seconds_);
}

void CommandPipe::drain() {
    if (fp_ == nullptr)
        return;
    char buffer[1024];
    while (std::fread(buffer, 1, sizeof buffer, fp_) > 0) {
    }
}

int CommandPipe::close() {
    if (fp_ == nullptr)
        return -1;
    std::fclose(fp_);
    fp_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    int status = -1;
    if (timed_out_ || !wait_until(pid_, deadline_, &status)) {
        stop_overrun();
        status = end_group(pid_);
    }
    pid_ = -1;
    return status;
}

} // namespace korvimo
