// ctl_findings.h: what check finds: problems (the upgrade would fail) and warnings (it would
// not), each with its place, and their two printed forms: lines of text and one JSON document.
#ifndef CTL_FINDINGS_H
#define CTL_FINDINGS_H

#include <iosfwd>
#include <string>
#include <vector>

namespace korvimoctl {

enum class Severity { problem, warning };

struct Finding {
    std::string file;  // the file the finding is in; empty when it has no place
    unsigned line = 0; // 1-based line in that file; 0 when not known
    std::string check; // which check found it, e.g. "input", "services", "output"
    Severity severity = Severity::problem;
    std::string message; // the library's or the tool's own words, without a trailing newline

    bool operator==(const Finding &) const = default;
};

class Findings {
  public:
    void add(Finding finding) { all_.push_back(std::move(finding)); }
    void add_problem(std::string check, std::string message, std::string file = {},
                     unsigned line = 0);
    void add_warning(std::string check, std::string message, std::string file = {},
                     unsigned line = 0);

    const std::vector<Finding> &all() const { return all_; }
    size_t problems() const;
    size_t warnings() const { return all_.size() - problems(); }

  private:
    std::vector<Finding> all_;
};

// "FILE:LINE: TEXT", "FILE: TEXT" without a line, "TEXT" without a file; a warning's TEXT
// begins with "warning: ".
std::string finding_text(const Finding &finding);

// The summary: "N problem(s), M warning(s)".
std::string summary_text(const Findings &findings);

// One finding a line, then the summary line.
void print_findings(std::ostream &out, const Findings &findings);

// The JSON document: an array of {"file", "line", "check", "severity", "message"}; file and
// line are null when unknown, severity is "problem" or "warning"; file and message are texts
// of ctl_json (a string, or {"hex": ...} for bytes that are not UTF-8). Ends with a newline.
std::string findings_to_json(const Findings &findings);

} // namespace korvimoctl

#endif // CTL_FINDINGS_H
