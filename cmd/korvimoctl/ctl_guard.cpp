// ctl_guard.cpp: the outermost guard of korvimoctl; see ctl_guard.h.
#include "ctl_guard.h"

#include "ctl_commands.h"
#include "hads_config.h"
#include "korvimo_errors.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <unistd.h>

namespace korvimoctl {

namespace {

bool is_services_run(int argc, char **argv) {
    return argc > 1 && std::strcmp(argv[1], "services") == 0;
}

void write_all_of(const char *bytes, size_t length) noexcept {
    while (length > 0) {
        ssize_t done = ::write(STDERR_FILENO, bytes, length);
        if (done <= 0)
            return;
        bytes += done;
        length -= static_cast<size_t>(done);
    }
}

// What end_on_terminate ends with, and the handler it stands in front of.
int terminate_status = kExitProblem;
std::terminate_handler previous_terminate = nullptr;

// A noexcept function of a library that runs out of memory (the command-line parser's lookups
// copy words) ends the program through std::terminate, where no guard can catch: it ends with
// the one line too instead of an abort. Anything else goes on to the previous handler.
[[noreturn]] void end_on_terminate() noexcept {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc &) {
            print_failure_line(nullptr, korvimo::out_of_memory_text());
            ::_exit(terminate_status);
        } catch (...) {
        }
    }
    if (previous_terminate != nullptr)
        previous_terminate();
    std::abort();
}

} // namespace

int run_korvimoctl_guarded(int argc, char **argv) noexcept {
    int failed = is_services_run(argc, argv) ? HADS_ENOMEM : kExitProblem;
    terminate_status = failed;
    previous_terminate = std::set_terminate(end_on_terminate);
    try {
        return run_korvimoctl(argc, argv);
    } catch (const std::bad_alloc &) {
        print_failure_line(nullptr, korvimo::out_of_memory_text());
    } catch (const std::exception &failure) {
        print_failure_line(nullptr, failure.what());
    } catch (...) {
        print_failure_line(nullptr, "unexpected failure");
    }
    return failed;
}

void print_failure_line(const char *subcommand, const char *text) noexcept {
    // Built in a fixed buffer, a part at a time: nothing here may allocate.
    char line[512];
    size_t used = 0;
    auto put = [&](char c) {
        if (used == sizeof line) {
            write_all_of(line, used);
            used = 0;
        }
        line[used++] = c;
    };
    for (const char *c = "korvimoctl"; *c != '\0'; ++c)
        put(*c);
    if (subcommand != nullptr) {
        put(' ');
        for (const char *c = subcommand; *c != '\0'; ++c)
            put(*c);
    }
    put(':');
    put(' ');
    for (const char *c = text; *c != '\0'; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f) {
            put('\\');
            put(static_cast<char>('0' + (byte >> 6)));
            put(static_cast<char>('0' + ((byte >> 3) & 7)));
            put(static_cast<char>('0' + (byte & 7)));
        } else {
            put(*c);
        }
    }
    put('\n');
    write_all_of(line, used);
}

} // namespace korvimoctl
