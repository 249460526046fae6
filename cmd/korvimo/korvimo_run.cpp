// korvimo_run.cpp: the run sequence: input preparation, conversion and the three writers; see
// korvimo_run.h.
#include "korvimo_run.h"

#include "hads_config.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_common.h"
#include "korvimo_convert.h"
#include "korvimo_writers.h"

#include <cstring>
#include <new>
#include <unistd.h>

namespace korvimo {

namespace {

constexpr int kExitFailure = 1;
constexpr const char *kCopyTemplate = "/tmp/korvimo.XXXXXX";

// Logs a run's fatal message and gives the failed step.
RunResult fail_step(RunStep step, const std::string &text) {
    hads_log(HADS_LOG_FATAL, "%s", text.c_str());
    return {kExitFailure, step};
}

bool templates_readable(const RunInputs &inputs) {
    for (const std::string *path : {&inputs.cdb_template, &inputs.ccd_template}) {
        if (access(path->c_str(), R_OK) != 0) {
            fail_step(RunStep::templates,
                      hads::strprintf(_("cannot read template file:  \"%s\"\n"), path->c_str()));
            return false;
        }
    }
    return true;
}

// The 1.3 file ends no entry at its line ends; the copy has ";" before every newline so that
// each line is one entry of the keyword grammar. nullopt after a logged failure.
std::optional<TempFile> copy_with_terminators(const char *hadfconfig) {
    auto failed_copy = [](const std::string &text) -> std::optional<TempFile> {
        fail_step(RunStep::copy_input, text);
        return std::nullopt;
    };
    int error = 0;
    std::optional<TempFile> temp = TempFile::create(kCopyTemplate, &error);
    if (!temp)
        return failed_copy(hads::strprintf(_("cannot open tmp file:  %s\n"), std::strerror(error)));
    hads::FilePtr out(temp->take_stream("w+"));
    if (!out)
        return failed_copy(_("cannot open tmp file\n"));
    hads::FilePtr in(std::fopen(hadfconfig, "r"));
    if (!in)
        return failed_copy(hads::strprintf(_("cannot open \"%s\"\n"), hadfconfig));
    int c;
    while ((c = std::getc(in.get())) != EOF) {
        if (c == '\n')
            std::putc(';', out.get());
        std::putc(c, out.get());
        if (std::ferror(out.get()) != 0)
            return failed_copy(_("cannot create tmp file\n"));
    }
    // getc ends at a read error as at the end of the file: a copy cut short there would be
    // converted as if it were the whole configuration.
    bool failed = std::ferror(in.get()) != 0;
    failed = std::fclose(in.release()) != 0 || failed;
    failed = std::fclose(out.release()) != 0 || failed;
    if (failed)
        return failed_copy(_("cannot create tmp file\n"));
    return temp;
}

struct HandleCloser {
    void operator()(ConfigHandle *handle) const { hads_closeconfig(handle); }
};
using HandlePtr = std::unique_ptr<ConfigHandle, HandleCloser>;

bool base_directory_exists() {
    if (pkg_basedir == nullptr) {
        fail_step(RunStep::base_directory, _("no package base directory given (option -p)\n"));
        return false;
    }
    hads::DirPtr dir(opendir(pkg_basedir));
    if (!dir) {
        fail_step(RunStep::base_directory,
                  hads::strprintf(_("the directory, \"%s\", does not exist!\n"), pkg_basedir));
        return false;
    }
    return true;
}

// The steps of a run in order; `step` is the one running, which memory running out fails.
class Sequence {
  public:
    explicit Sequence(const RunInputs &inputs) : inputs_(inputs) {}

    RunStep step() const { return step_; }
    RunResult convert(std::unique_ptr<UpgradeConfig> *model);
    RunResult write(UpgradeConfig *model, const RunTargets &targets);

  private:
    RunResult convert_copy(TempFile &copy, std::unique_ptr<UpgradeConfig> *model);
    RunResult failed() const { return {kExitFailure, step_}; }
    RunResult fail(const std::string &text) const { return fail_step(step_, text); }

    const RunInputs &inputs_;
    RunStep step_ = RunStep::none;
};

RunResult Sequence::convert(std::unique_ptr<UpgradeConfig> *model) {
    step_ = RunStep::templates;
    if (!templates_readable(inputs_))
        return failed();
    step_ = RunStep::copy_input;
    std::optional<TempFile> copy = copy_with_terminators(inputs_.hadfconfig.c_str());
    if (!copy)
        return failed();
    return convert_copy(*copy, model);
}

// The steps after the copy: open it, remove it, check the base directory, convert.
RunResult Sequence::convert_copy(TempFile &copy, std::unique_ptr<UpgradeConfig> *model) {
    const char *hadfconfig = inputs_.hadfconfig.c_str();
    step_ = RunStep::open_input;
    ConfigHandle *opened = nullptr;
    int rc = hads_openconfig(copy.path().c_str(), &opened, HADS_MODE_READONLY | HADS_MODE_NOWAIT);
    HandlePtr handle(opened);
    if (rc != HADS_OK)
        return fail(hads::strprintf(_("cannot open \"%s\"\n"), hadfconfig));
    hads_log(HADS_LOG_DEBUG, _("main():\n    \"%s\" opened as a HA1.3 configuration file\n\n"),
             hadfconfig);
    copy.remove();
    step_ = RunStep::base_directory;
    if (!base_directory_exists())
        return failed();
    step_ = RunStep::conversion;
    auto config = std::make_unique<UpgradeConfig>();
    if (convrt_1_x_to_2_2(handle.get(), config.get(), inputs_.cdb_template.c_str()) != HADS_OK)
        return fail(hads::strprintf(_("an unrecoverable error occured while parsing \"%s\"\n"),
                                    hadfconfig));
    *model = std::move(config);
    return {};
}

RunResult Sequence::write(UpgradeConfig *model, const RunTargets &targets) {
    step_ = RunStep::ccd_file;
    if (write_ccdfile(model, inputs_.ccd_template.c_str(), targets.ccd_file.c_str()) != HADS_OK)
        return fail(_("unable to create the CCD database\n"));
    step_ = RunStep::pnm_config;
    if (write_pnmconfig(model, targets.pnm_config.c_str()) != HADS_OK)
        return fail(_("unable to create the PNM configuration\n"));
    step_ = RunStep::request_file;
    if (write_requestfile(model, targets.request_file.c_str()) != HADS_OK)
        return fail(hads::strprintf(_("unable to create \"%s\"\n"), targets.request_file.c_str()));
    return {};
}

// Runs part of the sequence with the process-wide values of the inputs; memory running out
// is logged and fails the step that was running.
template <class Part> RunResult run_part(const RunInputs &inputs, Part part) {
    Sequence sequence(inputs);
    try {
        set_run_values(inputs.localnodename, inputs.pkg_basedir);
        return part(sequence);
    } catch (const std::bad_alloc &) {
        log_out_of_memory();
        return {kExitFailure, sequence.step()};
    }
}

} // namespace

RunResult convert_input(const RunInputs &inputs, std::unique_ptr<UpgradeConfig> *model) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    model->reset();
    return run_part(inputs, [&](Sequence &sequence) { return sequence.convert(model); });
}

RunResult write_outputs(UpgradeConfig *model, const RunInputs &inputs, const RunTargets &targets) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    return run_part(inputs, [&](Sequence &sequence) { return sequence.write(model, targets); });
}

RunResult run_upgrade(const RunInputs &inputs, const RunTargets &targets) {
    std::unique_ptr<UpgradeConfig> model;
    RunResult result = convert_input(inputs, &model);
    if (result.status != 0)
        return result;
    return write_outputs(model.get(), inputs, targets);
}

} // namespace korvimo
