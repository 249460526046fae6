// korvimo_run.cpp: the run sequence: input preparation, conversion and the three writers; see
// korvimo_run.h.
#include "korvimo_run.h"

#include "hads_config.h"
#include "hads_config_line_places.h"
#include "hads_i18n.h"
#include "hads_log.h"
#include "hads_support.h"
#include "korvimo_convert.h"
#include "korvimo_errors.h"
#include "korvimo_output_places.h"
#include "korvimo_process_values.h"
#include "korvimo_temp_file.h"
#include "korvimo_writers.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace korvimo {

namespace {

// Turns a 1.3 configuration into the three output files through a Sequence, whose methods record
// their step before they work, so that a failure or exhausted memory is reported with the step it
// hit. The free functions at the end are the way in: they hand one Sequence method, or the whole
// convert or write chain, to run_part. Data goes from the 1.3 file to a terminated temporary copy,
// through a configuration handle into an UpgradeConfig, and from there to the writers. Each
// run_part sets the process-wide run values again, and the steps depend on those as well as on
// their arguments.
constexpr int kExitFailure = 1;
// TempFile::create replaces the trailing X characters with random letters and digits, and draws
// again when the name is taken.
constexpr const char *kCopyTemplate = "/tmp/korvimo.XXXXXX";

// Logs a run's fatal message and gives the failed step.
RunResult fail_step(RunStep step, const std::string &text) {
    // The status is whatever log_failure returns for kExitFailure. out_of_memory stays false here;
    // Sequence::fail fills it in afterwards.
    return {log_failure(kExitFailure, text), step};
}

bool template_readable(const std::string &path) {
    if (access(path.c_str(), R_OK) != 0) {
        // Called for its logging alone: the result is dropped, and the Sequence method builds its
        // own from step_.
        fail_step(RunStep::templates,
                  hads::strprintf(_("cannot read template file:  \"%s\"\n"), path.c_str()));
        return false;
    }
    // A FIFO would make the run wait for ever, a device such as /dev/zero read without end.
    if (exists_but_not_a_file(path.c_str())) {
        fail_step(RunStep::templates, not_a_regular_file(path.c_str()));
        return false;
    }
    return true;
}

bool templates_readable(const RunInputs &inputs) {
    // Stops at the first bad template, so when both are unreadable only the CDB one is logged. A
    // caller that wants both reported calls check_template_readable for each.
    return template_readable(inputs.cdb_template) && template_readable(inputs.ccd_template);
}

// The 1.3 file ends no entry at its line ends; the copy has ";" before every newline so that
// each line is one entry of the keyword grammar. nullopt after a logged failure, with
// *out_of_memory set when a call failed for want of memory.
std::optional<TempFile> copy_with_terminators(const char *hadfconfig, bool *out_of_memory) {
    // `error` is an errno value, 0 when there is none to report. Returning nullopt also destroys
    // the TempFile made so far, which removes the copy if it still has its name.
    auto failed_copy = [&](const std::string &text, int error) -> std::optional<TempFile> {
        *out_of_memory = error == ENOMEM;
        fail_step(RunStep::copy_input, text);
        return std::nullopt;
    };
    int error = 0;
    std::optional<TempFile> temp = TempFile::create(kCopyTemplate, &error);
    if (!temp)
        return failed_copy(hads::strprintf(_("cannot open tmp file:  %s\n"), std::strerror(error)),
                           error);
    // Has to come before take_stream: drop_name duplicates the descriptor the TempFile still
    // holds, and take_stream gives that descriptor away. When the name is dropped, path() becomes
    // a /proc/self/fd name, which open_copy can still open.
    temp->drop_name();
    // Cleared so that a failure that sets no errno is not taken for an earlier ENOMEM.
    errno = 0;
    hads::FilePtr out(temp->take_stream("w+"));
    if (!out)
        return failed_copy(_("cannot open tmp file\n"), errno);
    bool not_regular = false;
    errno = 0;
    hads::FilePtr in(open_local_input(hadfconfig, &not_regular));
    // Tested before the general failure and given error 0, because this refusal has nothing to do
    // with memory whatever errno holds.
    if (!in && not_regular)
        return failed_copy(not_a_regular_file(hadfconfig), 0);
    if (!in)
        return failed_copy(hads::strprintf(_("cannot open \"%s\"\n"), hadfconfig), errno);
    // An int, so that EOF stays distinct from a byte of value 0xff.
    int c;
    while ((c = std::getc(in.get())) != EOF) {
        if (c == '\n')
            std::putc(';', out.get());
        std::putc(c, out.get());
        if (std::ferror(out.get()) != 0)
            return failed_copy(_("cannot create tmp file\n"), errno);
    }
    // getc ends at a read error as at the end of the file: a copy cut short there would be
    // converted as if it were the whole configuration.
    errno = 0;
    bool read_whole = close_stream(&in);
    // Output still buffered is written at the latest here, so a full disk may show only now, after
    // a loop that saw no error.
    bool written = close_stream(&out);
    if (!read_whole || !written)
        return failed_copy(_("cannot create tmp file\n"), errno);
    return temp;
}

// Opens the copy read-only without waiting; with places through the reader that tells lines.
int open_copy(const TempFile &copy, ConfigHandle **handle, hads::LinePlaces *places) {
    const int mode = HADS_MODE_READONLY | HADS_MODE_NOWAIT;
    if (places != nullptr)
        return hads::open_config_with_places(copy.path().c_str(), handle, mode, places);
    return hads_openconfig(copy.path().c_str(), handle, mode);
}

bool base_directory_exists() {
    // This is the global that run_part sets through set_run_values, not the member of RunInputs,
    // so the check has to run inside run_part.
    if (pkg_basedir == nullptr) {
        fail_step(RunStep::base_directory, _("no package base directory given (option -p)\n"));
        return false;
    }
    // Opening fails for a plain file or an unreadable directory as well, so these end the step
    // too.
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

    // Read by run_part after a std::bad_alloc, when no step method could return a result.
    RunStep step() const { return step_; }
    // With targets, they are checked (check_output_places) before the 1.3 file is copied.
    RunResult convert(std::unique_ptr<UpgradeConfig> *model, const RunTargets *targets);
    RunResult write(UpgradeConfig *model, const RunTargets &targets);

    RunResult check_template(const std::string &path);
    RunResult check_places(const RunTargets &targets);
    std::optional<TempFile> copy();
    // The result of a copy() that gave nothing.
    RunResult failed_copy() const { return failed(); }
    RunResult open(TempFile &copy, InputHandle *handle, hads::LinePlaces *places);
    RunResult check_base_directory();
    RunResult convert_opened(ConfigHandle *handle, std::unique_ptr<UpgradeConfig> *model);
    RunResult write_one(RunStep step, UpgradeConfig *model, const RunTargets &targets);

  private:
    // For steps whose helper has already logged the problem: it adds no message and only packs the
    // recorded step and memory flag.
    RunResult failed() const { return {kExitFailure, step_, out_of_memory_}; }
    // Logs the step's message; `code` is the library's or writer's result that failed it.
    RunResult fail(const std::string &text, int code = HADS_OK) {
        // Only HADS_ENOMEM sets the flag; the default HADS_OK clears it. fail_step knows nothing
        // of the flag, so it is copied into the result below.
        out_of_memory_ = code == HADS_ENOMEM;
        RunResult result = fail_step(step_, text);
        result.out_of_memory = out_of_memory_;
        return result;
    }

    // A reference, so the inputs must outlive the Sequence. run_part keeps the Sequence on its
    // stack for one call.
    const RunInputs &inputs_;
    // Each step method sets this before its first allocation; set later, a std::bad_alloc would be
    // charged to the step before.
    RunStep step_ = RunStep::none;
    bool out_of_memory_ = false; // the failed step failed for want of memory
};

// The first failing step ends the chain, so its problem is the last one logged. The base
// directory, for instance, is looked at only once the copy has been opened. *model is assigned by
// convert_opened alone, and only on success.
RunResult Sequence::convert(std::unique_ptr<UpgradeConfig> *model, const RunTargets *targets) {
    // Set by hand because templates_readable is a free function that does not touch step_, which
    // failed() reports.
    step_ = RunStep::templates;
    if (!templates_readable(inputs_))
        return failed();
    // run_upgrade passes its targets; convert_input passes null, since it writes none of the three
    // files.
    if (targets != nullptr) {
        RunResult result = check_places(*targets);
        if (result.status != 0)
            return result;
    }
    std::optional<TempFile> input_copy = copy();
    if (!input_copy)
        return failed();
    InputHandle handle;
    RunResult result = open(*input_copy, &handle, nullptr);
    if (result.status != 0)
        return result;
    result = check_base_directory();
    if (result.status != 0)
        return result;
    // The handle is only lent: it belongs to this function and is closed on return, after the
    // conversion is over.
    return convert_opened(handle.get(), model);
}

RunResult Sequence::check_template(const std::string &path) {
    step_ = RunStep::templates;
    return template_readable(path) ? RunResult{} : failed();
}

RunResult Sequence::check_places(const RunTargets &targets) {
    step_ = RunStep::output_places;
    std::vector<std::string> problems = check_output_places(inputs_, targets);
    // Each text goes through "%s" so that a percent sign in it, from a path for example, is
    // printed and not read as a format.
    for (const std::string &problem : problems)
        hads_log(HADS_LOG_FATAL, "%s", problem.c_str());
    return problems.empty() ? RunResult{} : failed();
}

std::optional<TempFile> Sequence::copy() {
    step_ = RunStep::copy_input;
    // The helper writes straight into out_of_memory_, which is how failed() and failed_copy()
    // later know why there is no copy.
    return copy_with_terminators(inputs_.hadfconfig.c_str(), &out_of_memory_);
}

RunResult Sequence::open(TempFile &copy, InputHandle *handle, hads::LinePlaces *places) {
    const char *hadfconfig = inputs_.hadfconfig.c_str();
    step_ = RunStep::open_input;
    ConfigHandle *opened = nullptr;
    int rc = open_copy(copy, &opened, places);
    // Takes ownership before rc is tested, so that a handle delivered along with an error code is
    // released too.
    InputHandle owner(opened);
    if (rc != HADS_OK)
        return fail(hads::strprintf(_("cannot open \"%s\"\n"), hadfconfig), rc);
    hads_log(HADS_LOG_DEBUG, _("main():\n    \"%s\" opened as a HA1.3 configuration file\n\n"),
             hadfconfig);
    // Reached on success only; an open descriptor keeps the data of an unlinked file, so the
    // opened handle is not affected. After a failure the caller's TempFile still owns the copy.
    copy.remove();
    *handle = std::move(owner);
    return {};
}

RunResult Sequence::check_base_directory() {
    step_ = RunStep::base_directory;
    return base_directory_exists() ? RunResult{} : failed();
}

RunResult Sequence::convert_opened(ConfigHandle *handle, std::unique_ptr<UpgradeConfig> *model) {
    step_ = RunStep::conversion;
    // Built in a local owner and moved out only after success, so a half-converted model is
    // destroyed here and never reaches the caller.
    auto config = std::make_unique<UpgradeConfig>();
    int rc = convrt_1_x_to_2_2(handle, config.get(), inputs_.cdb_template.c_str());
    if (rc != HADS_OK)
        return fail(hads::strprintf(_("an unrecoverable error occured while parsing \"%s\"\n"),
                                    inputs_.hadfconfig.c_str()),
                    rc);
    *model = std::move(config);
    return {};
}

RunResult Sequence::write(UpgradeConfig *model, const RunTargets &targets) {
    // write_one sets step_ for each writer, so the result names the one that failed.
    for (RunStep step : {RunStep::ccd_file, RunStep::pnm_config, RunStep::request_file}) {
        RunResult result = write_one(step, model, targets);
        if (result.status != 0)
            return result;
    }
    return {};
}

RunResult Sequence::write_one(RunStep step, UpgradeConfig *model, const RunTargets &targets) {
    step_ = step;
    int rc = HADS_OK;
    switch (step) {
    case RunStep::ccd_file:
        rc = write_ccdfile(model, inputs_.ccd_template.c_str(), targets.ccd_file.c_str());
        if (rc != HADS_OK)
            return fail(_("unable to create the CCD database\n"), rc);
        return {};
    case RunStep::pnm_config:
        rc = write_pnmconfig(model, targets.pnm_config.c_str());
        if (rc != HADS_OK)
            return fail(_("unable to create the PNM configuration\n"), rc);
        return {};
    case RunStep::request_file:
        rc = write_requestfile(model, targets.request_file.c_str());
        if (rc != HADS_OK)
            return fail(
                hads::strprintf(_("unable to create \"%s\"\n"), targets.request_file.c_str()), rc);
        return {};
    default:
        // A step that is not a writer, such as conversion, writes and logs nothing and answers
        // status 1 with RunStep::none.
        return {kExitFailure, RunStep::none};
    }
}

// Runs part of the sequence with the process-wide values of the inputs; memory running out
// is logged and fails the step that was running.
template <class Part> RunResult run_part(const RunInputs &inputs, Part part) {
    // Declared outside the try block so that the handler can still ask it for the step.
    Sequence sequence(inputs);
    try {
        // A std::bad_alloc raised here is reported with RunStep::none, as no step has begun.
        set_run_values(inputs.localnodename, inputs.pkg_basedir);
        return part(sequence);
    } catch (const std::bad_alloc &) {
        log_out_of_memory();
        return {kExitFailure, sequence.step(), true};
    }
}

} // namespace

RunResult convert_input(const RunInputs &inputs, std::unique_ptr<UpgradeConfig> *model) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    // Emptied before the run, so that a failure at any step leaves no model of an earlier call
    // behind.
    model->reset();
    return run_part(inputs, [&](Sequence &sequence) { return sequence.convert(model, nullptr); });
}

RunResult write_outputs(UpgradeConfig *model, const RunInputs &inputs, const RunTargets &targets) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    return run_part(inputs, [&](Sequence &sequence) { return sequence.write(model, targets); });
}

RunResult run_upgrade(const RunInputs &inputs, const RunTargets &targets) {
    std::unique_ptr<UpgradeConfig> model;
    RunResult result =
        run_part(inputs, [&](Sequence &sequence) { return sequence.convert(&model, &targets); });
    if (result.status != 0)
        return result;
    // Starts a second run_part with a fresh Sequence, which sets the run values again from the
    // same inputs before the writers start.
    return write_outputs(model.get(), inputs, targets);
}

RunResult check_template_readable(const RunInputs &inputs, const std::string &path) {
    return run_part(inputs, [&](Sequence &sequence) { return sequence.check_template(path); });
}

RunResult check_places(const RunInputs &inputs, const RunTargets &targets) {
    return run_part(inputs, [&](Sequence &sequence) { return sequence.check_places(targets); });
}

std::optional<TempFile> copy_input(const RunInputs &inputs, RunResult *result) {
    // Lives outside the lambda because run_part passes back only a RunResult; the made file is
    // moved out through this variable.
    std::optional<TempFile> copy;
    RunResult copied = run_part(inputs, [&](Sequence &sequence) {
        std::optional<TempFile> made = sequence.copy();
        if (!made)
            return sequence.failed_copy();
        copy.emplace(std::move(*made));
        return RunResult{};
    });
    if (result != nullptr)
        *result = copied;
    return copy;
}

RunResult open_input_copy(const RunInputs &inputs, TempFile &copy, InputHandle *handle,
                          hads::LinePlaces *places) {
    if (handle == nullptr)
        return {kExitFailure, RunStep::none};
    // Lets go of a handle from an earlier call first, so that *handle is empty if the opening
    // fails.
    handle->reset();
    return run_part(inputs,
                    [&](Sequence &sequence) { return sequence.open(copy, handle, places); });
}

RunResult check_base_directory(const RunInputs &inputs) {
    return run_part(inputs, [&](Sequence &sequence) { return sequence.check_base_directory(); });
}

RunResult convert_opened_input(const RunInputs &inputs, ConfigHandle *handle,
                               std::unique_ptr<UpgradeConfig> *model) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    model->reset();
    // The handle stays the caller's: it is neither closed nor reset here, whatever the result.
    return run_part(inputs,
                    [&](Sequence &sequence) { return sequence.convert_opened(handle, model); });
}

RunResult write_output(RunStep step, UpgradeConfig *model, const RunInputs &inputs,
                       const RunTargets &targets) {
    if (model == nullptr)
        return {kExitFailure, RunStep::none};
    // The step is not checked here; write_one answers for one that has no writer.
    return run_part(inputs,
                    [&](Sequence &sequence) { return sequence.write_one(step, model, targets); });
}

} // namespace korvimo
