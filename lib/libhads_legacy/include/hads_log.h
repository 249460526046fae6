/* hads_log.h: the process-wide logger of korvimo and its library.
 * Compiles as C and as C++. */
#ifndef HADS_LOG_H
#define HADS_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Destination flags for hads_setlog, ORed. */
#define HADS_LOG_STDOUT 1
#define HADS_LOG_STDERR 2
#define HADS_LOG_SYSLOG 4

/* Severity levels for hads_log. */
#define HADS_LOG_DEBUG 1
#define HADS_LOG_NOTE 2
#define HADS_LOG_WARNING 3
#define HADS_LOG_ERROR 4
#define HADS_LOG_FATAL 5

/* The debug marker file: level-1 messages show only while it existed at configuration time. */
#define HADS_DEBUG_MARKER "/etc/opt/QELWhadf/hadf/DEBUG"

/* Replaces the whole configuration.
 * name: program name written before each line and the system-log identity; NULL gives
 *       "Tavellar HA". The string is copied.
 * dest: destinations ORed (1 stdout, 2 stderr, 4 system log); other bits are dropped and
 *       0 gives 6.
 * facility: system-log facility, used only with flag 4; an unknown one (kernel included)
 *       gives local7. */
void hads_setlog(const char *name, int dest, int facility);

/* Formats one message and writes "name:  LEVEL - text\n" to each destination.
 * A NULL or empty format writes nothing. The first call before any hads_setlog configures
 * the defaults (name "Tavellar HA", stderr and system log, local7).
 * Returns the level used (0 comes back as 4). */
int hads_log(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* HADS_LOG_H */
