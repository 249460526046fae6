// ctl_check.cpp: the checks of `korvimoctl check` and their subcommand; see ctl_check.h.
#include "ctl_check.h"
#include "ctl_diagnostics.h"
#include "ctl_text.h"
#include "hads_config_owners.h"

#include "ctl_capture.h"
#include "ctl_check_peer.h"
#include "ctl_commands.h"
#include "ctl_guard.h"
#include "ctl_node_commands.h"
#include "ctl_output_places.h"
#include "ctl_usage.h"
#include "ctl_whole_text.h"
#include "hads_config.h"
#include "hads_config_line_places.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_errors.h"
#include "korvimo_output_places.h"
#include "korvimo_process_values.h"
#include "korvimo_run.h"
#include "korvimo_temp_file.h"
#include "korvimo_writers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace korvimoctl {

namespace {

// Runs the checks of the upgrade in one pass and turns what korvimo and its library log into
// findings. A bad caller or command line ends the pass, since the later steps need the node's name
// and the parsed inputs; after that a failed step does not stop the others. The order carries
// data: the templates set the readable flags, the input gives the handle, the conversion makes the
// model from it, and the writers need the model. Messages gather in one capture, so a step has to
// take or discard its own before the next one, or they would be filed under the wrong check.
constexpr const char *kPrivateTemplate = "/tmp/korvimoctl.XXXXXX";

// A logged text on one line: a debug message may span several, each line break (with the
// indentation after it) becomes one blank; every other character stays as it is.
std::string one_line(const std::string &text) {
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string part = text.substr(at, end == std::string::npos ? end : end - at);
        // The separator needs both gathered text and a part that is not empty, so leading line
        // breaks and empty lines add no blank: "a\n\n  b" becomes "a b".
        if (!line.empty() && !part.empty())
            line += ' ';
        // The first text keeps its indentation, because line is still empty then. A part made of
        // blanks alone has no first other character, so the search gives npos and the part is
        // erased whole.
        if (!line.empty())
            part.erase(0, part.find_first_not_of(" \t") == std::string::npos
                              ? part.size()
                              : part.find_first_not_of(" \t"));
        line += part;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // A last part of blanks has left its separator behind. Cutting it also makes a message of
    // nothing but spaces empty, and report_messages() skips empty texts.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Makes formatted output comparable with LoggedMessage::text, which comes without its trailing
// newline. At most one newline is cut, and a text without one comes back unchanged.
std::string message_text(const std::string &format_output) {
    std::string text = format_output;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The run's warning that the remote shell to the peer failed (its own words follow): the run
// goes on without the peer's interfaces, so check counts it as a problem.
bool is_remote_shell_failure(const LoggedMessage &message) {
    if (message.level != HADS_LOG_WARNING)
        return false;
    for (const char *format : {_("the remote shell to \"%s\" failed: %s\n"),
                               _("the remote shell to \"%s\" failed and gave no reason\n")}) {
        std::string_view prefix(format);
        // The text before the first %s is fixed, so it can be compared without knowing the peer's
        // name. Untranslated, both formats give the same prefix, which ends at the opening quote.
        prefix = prefix.substr(0, prefix.find("%s"));
        // A translation that begins with %s leaves an empty prefix. That would match any warning,
        // so it is passed over.
        if (!prefix.empty() && message.text.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

class Checker {
  public:
    Checker(const std::vector<std::string> &words, const PlannedTargets &planned)
        : words_(words), planned_(planned) {}
    CheckResult run();

  private:
    bool check_caller();
    bool read_command_line();
    void check_templates();
    void check_ccd_template();
    void check_input();
    void keep_readable_tree(korvimo::TempFile &copy);
    void check_base_directory();
    void check_base_directory_slash();
    std::vector<std::string> package_directories();
    void check_node() { check_node_commands(result_.node, &result_.findings); }
    void convert();
    void check_services();
    void check_output_places();
    void run_writers();
    std::optional<korvimo::RunTargets> writer_targets();
    void check_addresses_after(size_t first);
    std::vector<std::string> node_names() const;

    // Where the library's debug messages about a refused file are: the file, and the line of
    // each message in the order logged (hads::LinePlaces::message_line; 0 past its end).
    struct Reasons {
        const std::string &file;
        const std::vector<unsigned> &lines;
    };
    // Turns what was logged since the last call into findings of `check`: levels 4 and 5
    // problems, level 3 warnings; debug messages only with `reasons`, as problems at their
    // places.
    void report(const std::string &check, const Reasons *reasons = nullptr) {
        report_messages(capture_.take(), check, reasons);
    }
    void report_messages(const std::vector<LoggedMessage> &messages, const std::string &check,
                         const Reasons *reasons = nullptr);
    void discard_messages() { capture_.take(); }
    // Notes a step of the run that failed for want of memory; answers the step's status.
    int note(const korvimo::RunResult &result) {
        if (result.out_of_memory)
            memory_ran_out_ = true;
        return result.status;
    }
    // Notes a library or writer result that says memory ran out; answers it.
    int note_code(int rc) {
        if (rc == HADS_ENOMEM)
            memory_ran_out_ = true;
        return rc;
    }

    const std::vector<std::string> &words_;
    const PlannedTargets &planned_;
    MessageCapture capture_;
    bool memory_ran_out_ = false; // a step or library call answered that memory ran out
    CheckResult result_;
    korvimo::CommandLine line_;
    bool cdb_readable_ = false;
    bool ccd_readable_ = false;
    korvimo::InputHandle handle_;
    hads::KvChainPtr readable_tree_; // what the reader gave of a 1.3 file the library refused
    // Null until convert() has made a model; run_writers() and node_names() test it to choose
    // their fallback.
    std::unique_ptr<UpgradeConfig> model_;
    // Kept as long as the Checker, because the writers get just the paths, after writer_targets()
    // has returned.
    std::vector<korvimo::TempFile> private_files_;
    // The writers' own targets and the node's paths that the findings name instead.
    std::vector<std::pair<std::string, std::string>> target_names_;
};

void Checker::report_messages(const std::vector<LoggedMessage> &messages, const std::string &check,
                              const Reasons *reasons) {
    for (size_t i = 0; i < messages.size(); ++i) {
        const LoggedMessage &message = messages[i];
        std::string text = one_line(message.text);
        for (const auto &[written, node] : target_names_) {
            for (size_t at = text.find(written); at != std::string::npos;
                 at = text.find(written, at + node.size()))
                text.replace(at, written.size(), node);
        }
        if (text.empty())
            continue;
        if (message.level == HADS_LOG_DEBUG) {
            if (reasons != nullptr)
                result_.findings.add_problem(check, text, reasons->file,
                                             i < reasons->lines.size() ? reasons->lines[i] : 0);
        } else if (message.level == HADS_LOG_WARNING && !is_remote_shell_failure(message)) {
            result_.findings.add_warning(check, text);
        } else if (message.level != HADS_LOG_NOTE) {
            result_.findings.add_problem(check, text);
        }
    }
}

bool Checker::check_caller() {
    if (getuid() != 0) {
        result_.findings.add_problem("superuser", message_text(_("not root\n")));
        return false;
    }
    struct utsname host {};
    if (uname(&host) != 0) {
        result_.findings.add_problem(
            "superuser", message_text(hads::strprintf(_("Unable to get nodename:  %s.\n"),
                                                      std::strerror(errno))));
        return false;
    }
    // Has to be set before read_command_line(), which hands the name on to the parser's inputs.
    result_.node = host.nodename;
    // With this mask a file created with mode 0666 gets 0664. The mask belongs to the whole
    // process and is not put back after the checks.
    umask(002);
    return true;
}

// Builds an argument vector like the one main() receives: a program name, the words, then a null
// pointer that the count leaves out. Two words give a count of 3 and four pointers.
bool Checker::read_command_line() {
    std::vector<std::string> all{"korvimo"};
    all.insert(all.end(), words_.begin(), words_.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of all, which is complete by now; adding a word after
    // this loop could move them and leave argv dangling.
    for (std::string &word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    line_.inputs.localnodename = result_.node;
    if (!korvimo::parse_command_line(static_cast<int>(all.size()), argv.data(), &line_)) {
        korvimo::log_usage();
        report("command line");
        return false;
    }
    // A copy, so that the caller still has the command line when the Checker is gone. After a
    // failed parse the optional stays empty.
    result_.line = line_;
    return true;
}

void Checker::check_templates() {
    cdb_readable_ =
        note(korvimo::check_template_readable(line_.inputs, line_.inputs.cdb_template)) == 0;
    report("templates");
    ccd_readable_ =
        note(korvimo::check_template_readable(line_.inputs, line_.inputs.ccd_template)) == 0;
    report("templates");
}

// The marker blocks and tokens of the CCD template, read as the CCD writer reads them: the
// writer fails there without a word, so the place is told here.
void Checker::check_ccd_template() {
    if (!ccd_readable_)
        return;
    const std::string &path = line_.inputs.ccd_template;
    errno = 0;
    hads::FilePtr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        memory_ran_out_ = memory_ran_out_ || errno == ENOMEM;
        return;
    }
    std::optional<CcdTemplateStop> stop = find_ccd_template_stop(fp.get());
    if (!stop)
        return;
    if (stop->marker.empty())
        result_.findings.add_problem(
            "ccd template",
            "the line has no token: it begins with a NUL byte or holds only \":\" characters", path,
            stop->line);
    else
        result_.findings.add_problem(
            "ccd template",
            hads::strprintf("the template ends before the two lines that follow the marker "
                            "line \"%s\"",
                            stop->marker.c_str()),
            path, stop->line);
}

void Checker::check_input() {
    const std::string &hadfconfig = line_.inputs.hadfconfig;
    korvimo::RunResult copied;
    std::optional<korvimo::TempFile> copy = korvimo::copy_input(line_.inputs, &copied);
    note(copied);
    report("input");
    if (!copy)
        return;
    hads::LinePlaces places;
    korvimo::RunResult opened = korvimo::open_input_copy(line_.inputs, *copy, &handle_, &places);
    if (note(opened) == 0) {
        report("input");
        return;
    }
    Reasons reasons{hadfconfig, places.message_line};
    report("input", &reasons);
    keep_readable_tree(*copy);
}

// The entries the reader can still give of a refused 1.3 file tell the nodes' names.
void Checker::keep_readable_tree(korvimo::TempFile &copy) {
    errno = 0;
    hads::FilePtr fp(std::fopen(copy.path().c_str(), "r"));
    if (!fp) {
        memory_ran_out_ = memory_ran_out_ || errno == ENOMEM;
        return;
    }
    KvNode *tree = nullptr;
    note_code(hads_parseconfig(fp.get(), &tree));
    readable_tree_.reset(tree);
    discard_messages();
}

void Checker::check_base_directory() {
    note(korvimo::check_base_directory(line_.inputs));
    report("base directory");
}

// korvimo puts -p unchanged in front of "opt/QELWcluster/ha/": without its final "/" the
// package directories that the CCD file names run into the option's last component. The run
// does so without a word, so check warns, naming the paths the CCD writer makes of it.
void Checker::check_base_directory_slash() {
    const std::optional<std::string> &dir = line_.inputs.pkg_basedir;
    if (!dir || dir->empty() || dir->back() == '/')
        return;
    korvimo::set_run_values(result_.node, dir);
    std::vector<std::string> paths = package_directories();
    std::string text = hads::strprintf("-p \"%s\" does not end with \"/\": ", dir->c_str());
    if (paths.empty()) {
        text += "korvimo puts it unchanged in front of \"opt/QELWcluster/ha/\", which gives "
                "package directories such as " +
                *dir + "opt/QELWcluster/ha/SERVICE";
    } else {
        text += "the CCD file names the package directories";
        for (size_t i = 0; i < paths.size(); ++i)
            text += (i == 0 ? " " : ", ") + paths[i];
    }
    result_.findings.add_warning("base directory", text + " (did you mean -p " + *dir + "/?)");
}

// The package directories the CCD writer gives the registered data services (those it knows),
// each once; none when the registered services file cannot be read.
std::vector<std::string> Checker::package_directories() {
    std::vector<std::string> paths;
    if (korvimo::exists_but_not_a_file(HADS_SERVICES_FILE))
        return paths;
    ConfigHandle *opened = nullptr;
    note_code(hads_openconfig(HADS_SERVICES_FILE, &opened, HADS_MODE_READONLY));
    korvimo::InputHandle handle(opened);
    HadsService **decoded = nullptr;
    if (handle && note_code(hads_get_services(handle.get(), &decoded)) == HADS_OK) {
        hads::ServicesPtr services(decoded);
        const std::string prefix = *line_.inputs.pkg_basedir + "opt/QELWcluster/ha/";
        for (HadsService **service = decoded; service != nullptr && *service != nullptr;
             ++service) {
            std::vector<std::string> values = ccd_service_values(*service);
            if (!values.empty() && values.front().compare(0, prefix.size(), prefix) == 0 &&
                std::find(paths.begin(), paths.end(), values.front()) == paths.end())
                paths.push_back(values.front());
        }
    }
    discard_messages();
    return paths;
}

void Checker::convert() {
    if (!handle_ || !cdb_readable_)
        return;
    note(korvimo::convert_opened_input(line_.inputs, handle_.get(), &model_));
    report("conversion");
}

void Checker::check_services() {
    // The library would wait for ever on a FIFO; the run refuses such a file
    // (korvimo_output_places.h).
    if (korvimo::exists_but_not_a_file(HADS_SERVICES_FILE)) {
        result_.findings.add_problem("services",
                                     message_text(korvimo::not_a_regular_file(HADS_SERVICES_FILE)));
        return;
    }
    ConfigHandle *opened = nullptr;
    hads::LinePlaces places;
    int rc =
        hads::open_config_with_places(HADS_SERVICES_FILE, &opened, HADS_MODE_READONLY, &places);
    unsigned problem_line = places.problem_line;
    korvimo::InputHandle handle(opened);
    if (rc == HADS_ENOMEM)
        memory_ran_out_ = true;
    if (rc != HADS_OK) {
        size_t before = result_.findings.all().size();
        const std::string file = HADS_SERVICES_FILE;
        Reasons reasons{file, places.message_line};
        report("services", &reasons);
        if (result_.findings.all().size() == before)
            result_.findings.add_problem("services",
                                         hads::strprintf("the file cannot be read (code %d)", rc),
                                         HADS_SERVICES_FILE, problem_line);
        return;
    }
    discard_messages();
    // The run reads the file without looking at its checksum: a bad one only warns.
    if (hads_iscksum_ok(handle.get()) != 0) {
        discard_messages();
        return;
    }
    unsigned cksum_line = 0;
    if (KvNode *cksum = hads_findnextkv("CKSUM", handle->kvtree)) {
        auto found = places.entry_line.find(cksum);
        if (found != places.entry_line.end())
            cksum_line = found->second;
    }
    for (LoggedMessage &message : capture_.take())
        result_.findings.add_warning("services", one_line(message.text), HADS_SERVICES_FILE,
                                     cksum_line);
}

void Checker::check_output_places() {
    // The refusals of the run itself (links, other users' files, outputs naming inputs).
    note(korvimo::check_places(line_.inputs, line_.targets));
    report("output");
    for (const std::string *path :
         {&line_.targets.ccd_file, &line_.targets.pnm_config, &line_.targets.request_file}) {
        if (std::optional<std::string> problem = output_place_problem(*path))
            result_.findings.add_problem("output", *problem);
    }
}

std::optional<korvimo::RunTargets> Checker::writer_targets() {
    if (planned_ && result_.findings.problems() == 0) {
        if (std::optional<korvimo::RunTargets> targets = planned_(line_, &result_.findings)) {
            result_.planned = true;
            return *targets;
        }
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        int error = 0;
        std::optional<korvimo::TempFile> file = korvimo::TempFile::create(kPrivateTemplate, &error);
        if (!file) {
            result_.findings.add_problem("writers",
                                         system_error("cannot make a private file in /tmp", error));
            return std::nullopt;
        }
        paths.push_back(file->path());
        private_files_.push_back(std::move(*file));
    }
    return korvimo::RunTargets{paths[0], paths[1], paths[2]};
}

void Checker::run_writers() {
    if (!model_) {
        check_addresses_after(0);
        return;
    }
    std::optional<korvimo::RunTargets> made = writer_targets();
    if (!made)
        return;
    const korvimo::RunTargets &targets = *made;
    target_names_ = {{targets.ccd_file, line_.targets.ccd_file},
                     {targets.pnm_config, line_.targets.pnm_config},
                     {targets.request_file, line_.targets.request_file}};
    if (ccd_readable_) {
        note(
            korvimo::write_output(korvimo::RunStep::ccd_file, model_.get(), line_.inputs, targets));
        report("ccd file");
    }
    note(korvimo::write_output(korvimo::RunStep::pnm_config, model_.get(), line_.inputs, targets));
    report("pnm config");
    korvimo::RunResult request =
        korvimo::write_output(korvimo::RunStep::request_file, model_.get(), line_.inputs, targets);
    note(request);
    std::vector<LoggedMessage> messages = capture_.take();
    // The writer stops at the first node without an address; the later ones are looked up
    // here, so that every node's is reported.
    std::vector<std::string> names = node_names();
    size_t failed_node = names.size();
    for (size_t i = 0; i < names.size() && request.status != 0; ++i) {
        std::string expected = message_text(
            hads::strprintf(_("unable to determine %s's ethernet address\n"), names[i].c_str()));
        for (const LoggedMessage &message : messages)
            if (message.text == expected)
                failed_node = std::min(failed_node, i);
    }
    report_messages(messages, "request file");
    if (failed_node < names.size())
        check_addresses_after(failed_node + 1);
}

// The Ethernet address of each node from position `first` on, as the request writer finds it.
void Checker::check_addresses_after(size_t first) {
    std::vector<std::string> names = node_names();
    for (size_t i = first; i < names.size(); ++i) {
        std::string address;
        if (note_code(findetheraddr(names[i].c_str(), &address)) != HADS_OK)
            hads_log(HADS_LOG_FATAL, _("unable to determine %s's ethernet address\n"),
                     names[i].c_str());
        report("ethernet address");
    }
}

// The nodes: the model's physical hosts, or, when there is no model, the names that the
// PRIVATELINK entries give (value 1), in file order, as the conversion takes them.
std::vector<std::string> Checker::node_names() const {
    std::vector<std::string> names;
    if (model_ && model_->phosts) {
        for (const auto &host : *model_->phosts)
            names.push_back(host->name);
        return names;
    }
    KvNode *tree = handle_ ? handle_->kvtree : readable_tree_.get();
    for (KvNode *entry = hads_findnextkv("PRIVATELINK", tree); entry != nullptr;
         entry = hads_findnextkv("PRIVATELINK", entry->next)) {
        // The type is tested before the value is treated as an array of strings; a single value
        // read that way would be a wrong pointer.
        if (entry->type != KV_LIST || entry->value == nullptr)
            continue;
        char **values = static_cast<char **>(entry->value);
        // The array ends with a null pointer, so position 0 is tested before position 1 is read;
        // an entry with fewer than two values names no node.
        if (values[0] == nullptr || values[1] == nullptr)
            continue;
        // A name is kept at its first place only: entries naming a, b, a give a, b. Otherwise its
        // address would be looked up and reported twice.
        if (std::find(names.begin(), names.end(), values[1]) == names.end())
            names.emplace_back(values[1]);
    }
    return names;
}

CheckResult Checker::run() {
    korvimo::set_progname("korvimo");
    if (!check_caller() || !read_command_line())
        return std::move(result_);
    // Once memory has run out, what a later check would find may be only its echo (and its
    // child commands need not run): the checks stop there.
    using Check = void (Checker::*)();
    static constexpr Check kChecks[] = {
        &Checker::check_templates,
        &Checker::check_ccd_template,
        &Checker::check_input,
        &Checker::check_base_directory,
        &Checker::check_base_directory_slash,
        &Checker::check_node,
        &Checker::convert,
        &Checker::check_services,
        &Checker::check_output_places,
        &Checker::run_writers,
    };
    for (Check check : kChecks) {
        (this->*check)();
        if (memory_ran_out_ || capture_.memory_ran_out())
            break;
    }
    result_.memory_ran_out = memory_ran_out_ || capture_.memory_ran_out();
    return std::move(result_);
}

// Whether a message the run logged says that memory ran out (the host's own text for it).
bool memory_ran_out(const Findings &findings) {
    for (const Finding &finding : findings.all()) {
        if (finding.message.find(korvimo::out_of_memory_text()) != std::string::npos)
            return true;
    }
    return false;
}

int run_check(const std::vector<std::string> &words, bool json, bool peer) {
    CheckResult result = run_checks(words, {});
    if (peer)
        compare_with_peer(result, &result.findings);
    // The whole text first: memory running out must not leave half of it printed.
    WholeText text;
    if (json)
        text.stream() << findings_to_json(result.findings);
    else
        print_findings(text.stream(), result.findings);
    std::cout << text.text();
    std::cout.flush();
    return result.findings.problems() == 0 ? kExitOk : kExitProblem;
}

} // namespace

CheckResult run_checks(const std::vector<std::string> &words, const PlannedTargets &planned) {
    Checker checker(words, planned);
    CheckResult result = checker.run();
    // When memory ran out, what else the run found may be only its echo: that alone is said.
    if (result.memory_ran_out || memory_ran_out(result.findings))
        throw std::bad_alloc();
    return result;
}

int run_guarded(const std::string &subcommand, const std::function<int()> &body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        print_failure_line(subcommand.c_str(), korvimo::out_of_memory_text());
    } catch (const std::exception &failure) {
        print_failure_line(subcommand.c_str(), failure.what());
    }
    return kExitProblem;
}

CLI::App *add_upgrade_subcommand(CLI::App &app, const std::string &name,
                                 const std::string &description) {
    CLI::App *sub = app.add_subcommand(name, description);
    // CLI11 gives a subcommand -h and --help by default. Replacing the flag frees -h, which is
    // then left among the extras as korvimo's template option.
    sub->set_help_flag("--help", "Print this help and exit");
    sub->allow_extras();
    sub->footer("korvimo's options and operand, with korvimo's meaning:\n"
                "  -c FILE     the dynamic CCD output file\n"
                "  -d FILE     the CDB template\n"
                "  -h FILE     the dynamic CCD template\n"
                "  -p DIR      the package base directory (ends with a slash)\n"
                "  -r FILE     the keyword=value request file\n"
                "  HADFCONFIG  the 1.3 cluster description\n"
                "The PNM configuration is /etc/pnmconfig.");
    return sub;
}

void refuse_unknown_korvimo_option(const CLI::App &sub) {
    if (std::optional<std::string> word = unknown_korvimo_option(sub.remaining()))
        throw UnknownWord(*word, korvimo_and_own_options(sub));
}

void add_check_command(CLI::App &app, int *status) {
    CLI::App *sub = add_upgrade_subcommand(
        app, "check", "List every problem the upgrade would meet, writing nothing");
    auto json = std::make_shared<bool>(false);
    sub->add_flag("--json", *json, "Print the findings as one JSON document");
    auto peer = std::make_shared<bool>(false);
    sub->add_flag("--peer", *peer,
                  "Also compare the 1.3 file and the registered data services with the peer's");
    sub->callback([sub, json, peer, status] {
        refuse_unknown_korvimo_option(*sub);
        *status = run_guarded("check", [&] { return run_check(sub->remaining(), *json, *peer); });
    });
}

} // namespace korvimoctl
