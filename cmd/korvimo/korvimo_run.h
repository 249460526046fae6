// korvimo_run.h: the run of the upgrade as a library call: its inputs, where its three files
// go, and the steps it reports a failure of.
#ifndef KORVIMO_RUN_H
#define KORVIMO_RUN_H

#include "korvimo_model.h"

#include <memory>
#include <optional>
#include <string>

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
    templates,      // a template is not readable
    copy_input,     // the terminated copy of the 1.3 file in /tmp could not be made
    open_input,     // the library refused the copy
    base_directory, // no -p, or its directory does not exist
    conversion,     // a conversion section failed
    ccd_file,
    pnm_config,
    request_file,
};

// status: 0, or the exit status 1 with `failed` the step that failed (every failure is logged,
// at level 5, by the step and then by the run as korvimo reports it).
struct RunResult {
    int status = 0;
    RunStep failed = RunStep::none;
};

// Each call sets the process-wide values localnodename and pkg_basedir from the inputs (they
// stay valid until the next call); nothing else sets them. Memory running out is logged with
// the host's text and fails the step that was running.

// The readable-templates check, the terminated copy of the 1.3 file, its opening through the
// library, the base-directory check and the conversion. Writes none of the three files and
// leaves no temporary file. On success *model holds the new model; on failure it is empty.
RunResult convert_input(const RunInputs &inputs, std::unique_ptr<UpgradeConfig> *model);

// The CCD file, the PNM configuration and the request file from `model`, in that order; the
// first failing writer ends the run (files written before it stay) with the run's message.
RunResult write_outputs(UpgradeConfig *model, const RunInputs &inputs, const RunTargets &targets);

// convert_input, then write_outputs.
RunResult run_upgrade(const RunInputs &inputs, const RunTargets &targets);

} // namespace korvimo

#endif // KORVIMO_RUN_H
