// hads_log_observer.h: a private interface of the log facility for the project's own tools
// (not installed): a caller sees every message as it is logged, instead of the destinations.
#ifndef HADS_LOG_OBSERVER_H
#define HADS_LOG_OBSERVER_H

#include <cstddef>
#include <functional>
#include <string>

namespace hads {

// How many messages hads_log has been given in the calling thread so far (each call with a
// format, whatever its level and whether or not a destination or observer took it). A caller
// tells the messages of one operation apart by the counts before and after it.
std::size_t messages_logged() noexcept;

// Receives one message: the level hads_log used (level 0 comes as 4) and the text as the
// destinations would get it after the level word and " - ": formatted, cut at the facility's
// limit and ending with exactly one newline.
using LogObserver = std::function<void(int level, const std::string &text)>;

// While it lives, every message that hads_log formats goes to `observer` and to no destination:
// debug messages too, whether or not the debug marker file exists, and also before any
// hads_setlog (no default configuration is made then). The observer is called with the
// facility's lock held, so it must not log. Observers nest: the destructor puts back the one
// that was installed before (or none). The logger's configuration is never touched.
class ScopedLogObserver {
  public:
    explicit ScopedLogObserver(LogObserver observer);
    ~ScopedLogObserver();
    ScopedLogObserver(const ScopedLogObserver &) = delete;
    ScopedLogObserver &operator=(const ScopedLogObserver &) = delete;

  private:
    LogObserver previous_;
};

// While it lives, hads_log called on this thread formats nothing and writes nothing (no
// observer sees it either, and no default configuration is made); it returns the level it would
// have used. For checks whose outcome alone is wanted before the same checks are run again
// aloud. Mutes nest; other threads log as before.
class ScopedLogMute {
  public:
    ScopedLogMute() noexcept;
    ~ScopedLogMute();
    ScopedLogMute(const ScopedLogMute &) = delete;
    ScopedLogMute &operator=(const ScopedLogMute &) = delete;
};

} // namespace hads

#endif // HADS_LOG_OBSERVER_H
