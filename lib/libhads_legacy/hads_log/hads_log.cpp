// hads_log.cpp: the process-wide logger: its configuration, the level words and the three
// destinations (standard output, standard error, the system log).
#include "hads_log.h"

#include "hads_i18n.h"
#include "hads_log_observer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct LogData {
    char *name;
    int dest;
    int facility;
    int debug;
};

LogData logdata;
LogData *logdatap = nullptr;
pthread_mutex_t logdata_lk = PTHREAD_MUTEX_INITIALIZER;
thread_local std::size_t logged_in_thread = 0;
// Under logdata_lk; empty when nobody observes.
hads::LogObserver observer;
// The ScopedLogMute objects alive on this thread.
thread_local int mutes = 0;

constexpr const char *kDefaultName = "Tavellar HA";
constexpr int kAllDestinations = HADS_LOG_STDOUT | HADS_LOG_STDERR | HADS_LOG_SYSLOG;
constexpr int kDefaultDestinations = HADS_LOG_STDERR | HADS_LOG_SYSLOG;
// Both the message text and the line (level word, " - ", text) hold at most this many bytes
// with their terminating NUL; a longer text is cut and still ends with one newline.
constexpr size_t kBufferSize = 1024;

class LockGuard {
  public:
    LockGuard() { pthread_mutex_lock(&logdata_lk); }
    ~LockGuard() { pthread_mutex_unlock(&logdata_lk); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
};

int known_facility_or_local7(int facility) {
    switch (facility) {
    case LOG_USER:
    case LOG_MAIL:
    case LOG_DAEMON:
    case LOG_AUTH:
    case LOG_SYSLOG:
    case LOG_LPR:
    case LOG_NEWS:
    case LOG_UUCP:
    case LOG_CRON:
    case LOG_LOCAL0:
    case LOG_LOCAL1:
    case LOG_LOCAL2:
    case LOG_LOCAL3:
    case LOG_LOCAL4:
    case LOG_LOCAL5:
    case LOG_LOCAL6:
    case LOG_LOCAL7:
        return facility;
    default:
        return LOG_LOCAL7;
    }
}

// The level word, looked up in the message catalogue.
const char *hads_pristring(int level) {
    switch (level) {
    case HADS_LOG_DEBUG:
        return _("DEBUG");
    case HADS_LOG_NOTE:
        return _("NOTE");
    case HADS_LOG_WARNING:
        return _("WARNING");
    case HADS_LOG_FATAL:
        return _("FATAL ERROR");
    default:
        return _("ERROR");
    }
}

int hads_prisyslog(int facility, int level) {
    switch (level) {
    case HADS_LOG_DEBUG:
        return facility | LOG_DEBUG;
    case HADS_LOG_NOTE:
        return facility | LOG_INFO;
    case HADS_LOG_WARNING:
        return facility | LOG_WARNING;
    case HADS_LOG_FATAL:
        return facility | LOG_ALERT;
    default:
        return facility | LOG_ERR;
    }
}

// Cuts `text` (of `length` bytes, as vsnprintf reported it) to what the buffer holds, ending
// it with exactly one newline.
void end_with_newline(char *text, size_t length) {
    if (length > kBufferSize - 1)
        length = kBufferSize - 1;
    if (length > 0 && text[length - 1] == '\n')
        return;
    if (length == kBufferSize - 1)
        --length;
    text[length] = '\n';
    text[length + 1] = '\0';
}

// Formats one message into `text` (kBufferSize bytes), ending it with exactly one newline.
void format_text(char *text, const char *format, va_list args) {
    int length = std::vsnprintf(text, kBufferSize, format, args);
    end_with_newline(text, length < 0 ? 0 : static_cast<size_t>(length));
}

void emit(int level, const char *line) {
    if (logdata.dest & HADS_LOG_STDOUT) {
        std::fprintf(stdout, "%s:  %s", logdata.name, line);
        std::fflush(stdout);
    }
    if (logdata.dest & HADS_LOG_STDERR)
        std::fprintf(stderr, "%s:  %s", logdata.name, line);
    if (logdata.dest & HADS_LOG_SYSLOG) {
        openlog(logdata.name, LOG_CONS, logdata.facility);
        syslog(hads_prisyslog(logdata.facility, level), "%s", line);
    }
}

} // namespace

extern "C" void hads_setlog(const char *name, int dest, int facility) {
    LockGuard lock;
    std::free(logdata.name);
    logdata = LogData{};
    logdata.name = strdup(name != nullptr ? name : kDefaultName);
    if (logdata.name == nullptr) {
        logdatap = nullptr;
        return;
    }
    logdata.dest = dest & kAllDestinations;
    if (logdata.dest == 0)
        logdata.dest = kDefaultDestinations;
    if (logdata.dest & HADS_LOG_SYSLOG)
        logdata.facility = known_facility_or_local7(facility);
    logdata.debug = access(HADS_DEBUG_MARKER, F_OK) == 0 ? 1 : 0;
    logdatap = &logdata;
}

extern "C" int hads_log(int level, const char *format, ...) {
    int used = level == 0 ? HADS_LOG_ERROR : level;
    if (format == nullptr || *format == '\0' || mutes > 0)
        return used;
    ++logged_in_thread;

    pthread_mutex_lock(&logdata_lk);
    if (observer) {
        char text[kBufferSize];
        va_list args;
        va_start(args, format);
        format_text(text, format, args);
        va_end(args);
        try {
            observer(used, text);
        } catch (...) {
            // The observer's own failure (memory, mostly) loses the message, as a failed
            // destination would; nothing may leave this C function.
        }
        pthread_mutex_unlock(&logdata_lk);
        return used;
    }
    if (logdatap == nullptr) {
        // The mutex is not recursive: configure the defaults without holding it.
        pthread_mutex_unlock(&logdata_lk);
        hads_setlog(nullptr, 0, 0);
        pthread_mutex_lock(&logdata_lk);
        if (logdatap == nullptr) {
            pthread_mutex_unlock(&logdata_lk);
            return used;
        }
    }
    if (level == HADS_LOG_DEBUG && logdatap->debug == 0) {
        pthread_mutex_unlock(&logdata_lk);
        return used;
    }

    char text[kBufferSize];
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);

    char line[kBufferSize];
    int length = std::snprintf(line, sizeof line, "%s - %s", hads_pristring(used), text);
    end_with_newline(line, length < 0 ? 0 : static_cast<size_t>(length));

    emit(used, line);
    pthread_mutex_unlock(&logdata_lk);
    return used;
}

namespace hads {

std::size_t messages_logged() noexcept {
    return logged_in_thread;
}

ScopedLogMute::ScopedLogMute() noexcept {
    ++mutes;
}

ScopedLogMute::~ScopedLogMute() {
    --mutes;
}

ScopedLogObserver::ScopedLogObserver(LogObserver next) {
    LockGuard lock;
    previous_ = std::move(observer);
    observer = std::move(next);
}

ScopedLogObserver::~ScopedLogObserver() {
    LockGuard lock;
    observer = std::move(previous_);
}

} // namespace hads
