// ctl_findings.cpp: problems and warnings with their places, as text and as JSON; see
// ctl_findings.h.
#include "ctl_findings.h"
#include "ctl_json.h"
#include "ctl_text.h"

#include <algorithm>
#include <ostream>

namespace korvimoctl {

namespace {

// Gathers findings in the order they are added and renders them as text or JSON. add_problem and
// add_warning differ only in the severity they pass to add, so the order of the calls is also the
// order of the printed lines and of the JSON array. The text form takes each line from
// finding_text and closes with the counts; the JSON form carries no counts.
std::string counted(size_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

void Findings::add_problem(std::string check, std::string message, std::string file,
                           unsigned line) {
    add({std::move(file), line, std::move(check), Severity::problem, std::move(message)});
}

void Findings::add_warning(std::string check, std::string message, std::string file,
                           unsigned line) {
    add({std::move(file), line, std::move(check), Severity::warning, std::move(message)});
}

// warnings() is the total less this count, so a severity added to the enum would be counted as a
// warning.
size_t Findings::problems() const {
    return static_cast<size_t>(std::count_if(all_.begin(), all_.end(), [](const Finding &f) {
        return f.severity == Severity::problem;
    }));
}

std::string finding_text(const Finding &finding) {
    std::string text;
    if (!finding.file.empty()) {
        text = escaped(finding.file);
        if (finding.line != 0)
            text += ":" + std::to_string(finding.line);
        text += ": ";
    }
    if (finding.severity == Severity::warning)
        text += "warning: ";
    return text + escaped(finding.message);
}

std::string summary_text(const Findings &findings) {
    return counted(findings.problems(), "problem") + ", " + counted(findings.warnings(), "warning");
}

void print_findings(std::ostream &out, const Findings &findings) {
    for (const Finding &finding : findings.all())
        out << finding_text(finding) << '\n';
    out << summary_text(findings) << '\n';
}

std::string findings_to_json(const Findings &findings) {
    JsonWriter w;
    w.open('[');
    for (const Finding &finding : findings.all()) {
        w.item();
        w.open('{');
        w.key("file");
        if (finding.file.empty())
            w.null();
        else
            w.text(finding.file);
        w.key("line");
        if (finding.line == 0)
            w.null();
        else
            w.integer(finding.line);
        w.text_member("check", finding.check);
        w.text_member("severity", finding.severity == Severity::problem ? "problem" : "warning");
        w.text_member("message", finding.message);
        w.close('}');
    }
    w.close(']');
    return w.document();
}

} // namespace korvimoctl
