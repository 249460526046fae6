// ctl_audit.h: one line in the system log for each change korvimoctl makes to the node (apply,
// restore, services' changes), as administrators expect of a tool that changes a cluster's
// configuration.
#ifndef CTL_AUDIT_H
#define CTL_AUDIT_H

#include <string>
#include <syslog.h>

namespace korvimoctl {

// Facility LOG_USER, as tools that change a system's configuration (not its accounts or its
// authentication, which LOG_AUTH is for) log; identity "korvimoctl" with the process id.
inline constexpr int kAuditFacility = LOG_USER;
inline constexpr int kAuditDone = LOG_NOTICE; // a change made whole
inline constexpr int kAuditFailed = LOG_ERR;  // a change that failed once the node was touched

// Writes the line that `build` returns (a std::string; its values shown as ctl_text.h shows
// them) through syslog(3) at `priority`. The log never fails the command: memory running out
// while the line is built, or a system log that does not answer, only loses the line.
template <class Build> void audit(int priority, Build &&build) noexcept {
    try {
        std::string line = build();
        openlog("korvimoctl", LOG_PID, kAuditFacility);
        syslog(priority, "%s", line.c_str());
        closelog();
    } catch (...) {
        // The change stands; only its log line is lost.
    }
}

} // namespace korvimoctl

#endif // CTL_AUDIT_H
