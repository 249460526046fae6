// korvimo_run.h: the run of the upgrade as a library call: its inputs, where its three files
// go, and the steps it reports a failure of.
#ifndef KORVIMO_RUN_H
#define KORVIMO_RUN_H

#include "hads_config.h"
#include "hads_config_owners.h"
#include "korvimo_model.h"
#include "korvimo_temp_file.h"

#include <memory>
#include <optional>
#include <string>

namespace hads {
struct LinePlaces;
}

namespace korvimo {

// What a run reads.
struct RunInputs {
    std::string cdb_template;               // -d
    std::string ccd_template;               // -h
    std::optional<std::string> pkg_basedir; // -p, nullopt when not given
    std::string hadfconfig;                 // the 1.3 file operand
    std::string localnodename;              // the node the run is on
};

// Where a run writes: korvimo gives -c, "/etc/pnmconfig" and -r; another caller may send all
// three anywhere (the PNM writer's temporary file stays "/tmp/korvimo.pvtXXXXXX").
struct RunTargets {
    std::string ccd_file;
    std::string pnm_config;
    std::string request_file;
};

// The step of a run that failed.
enum class RunStep {
    none,
    templates,      // a template is not readable, or not a file
    output_places,  // a target may not be written (korvimo_output_places.h)
    copy_input,     // the terminated copy of the 1.3 file in /tmp could not be made
    open_input,     // the library refused the copy
    base_directory, // no -p, or its directory does not exist
    conversion,     // a conversion section failed
    ccd_file,
    pnm_config,
    request_file,
};

// status: 0, or the exit status 1 with `failed` the step that failed. Every failure has been
// logged at level 5 with korvimo's messages, in korvimo's order (a failing writer or conversion
// section first with its own message, then the run's). out_of_memory tells a caller that the
// step failed because memory ran out (the library's or a writer's code for it, ENOMEM from a
// call, or std::bad_alloc), whatever the logged messages say of it; korvimo's own messages
// and status are the same either way.
struct RunResult {
    int status = 0;
    RunStep failed = RunStep::none;
    bool out_of_memory = false;
};

// Each call sets the process-wide values localnodename and pkg_basedir from the inputs (they
// stay valid until the next call); nothing else sets them. Memory running out is logged with
// the host's text and fails the step that was running.

// The readable-templates check, the terminated copy of the 1.3 file, its opening through the
// library, the base-directory check and the conversion. Writes none of the three files and
// leaves no temporary file. On success *model holds the new model; on failure it is empty.
// A NULL model pointer does nothing and answers {1, RunStep::none}, as write_outputs does.
RunResult convert_input(const RunInputs &inputs, std::unique_ptr<UpgradeConfig> *model);

// The CCD file, the PNM configuration and the request file from `model`, in that order; the
// first failing writer ends the run (files written before it stay) with the run's message.
RunResult write_outputs(UpgradeConfig *model, const RunInputs &inputs, const RunTargets &targets);

// convert_input, with the targets checked (check_output_places, korvimo_output_places.h) right
// after the templates and before anything else, then write_outputs.
RunResult run_upgrade(const RunInputs &inputs, const RunTargets &targets);

// ---- The steps one by one ---------------------------------------------------------------
// For a caller that goes on after a failed step to find every problem in one pass. Each step
// sets the process-wide values from the inputs, logs its failure exactly as the run does and
// reports it with its RunStep; memory running out is logged and fails the step.

// The handle of the opened 1.3 copy, closed when it goes (read-only: nothing is written).
using InputHandle = hads::HandlePtr;

// The readable test the run makes of each template (-d, then -h), for one path: readable, and
// a regular file (or a directory, which fails later as it always has).
RunResult check_template_readable(const RunInputs &inputs, const std::string &path);

// The check of the three targets the run makes after the templates (check_output_places of
// korvimo_output_places.h): every problem logged at level 5, step output_places. Writes nothing.
RunResult check_places(const RunInputs &inputs, const RunTargets &targets);

// The terminated copy of the 1.3 file in /tmp ("/tmp/korvimo.XXXXXX"), removed when the
// returned owner goes; nullopt after a logged failure (step copy_input). When `result` is
// given, it receives the step's result.
std::optional<TempFile> copy_input(const RunInputs &inputs, RunResult *result = nullptr);

// Opens the copy as the run does (read-only, not waiting for the lock) and, on success,
// removes its name at once. With `places`, the library's reader that also tells lines is used
// (the same codes and debug messages; the copy's lines are those of the 1.3 file). On failure
// *handle is empty and the copy is left to its owner.
RunResult open_input_copy(const RunInputs &inputs, TempFile &copy, InputHandle *handle,
                          hads::LinePlaces *places);

// The package base directory (-p) check.
RunResult check_base_directory(const RunInputs &inputs);

// The conversion of the opened copy into a new model (*model; empty on failure).
RunResult convert_opened_input(const RunInputs &inputs, ConfigHandle *handle,
                               std::unique_ptr<UpgradeConfig> *model);

// One writer (step ccd_file, pnm_config or request_file) with the run's message on failure.
RunResult write_output(RunStep step, UpgradeConfig *model, const RunInputs &inputs,
                       const RunTargets &targets);

} // namespace korvimo

#endif // KORVIMO_RUN_H
