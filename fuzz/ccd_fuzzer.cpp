// ccd_fuzzer.cpp: arbitrary bytes as the dynamic CCD template, copied by write_ccdfile on a
// small model (two nodes, one public network, one logical host) with two registered services:
// a crash, a leak, or a copy that does not hold every line of the template in order is a
// finding.
#include "hads_config.h"
#include "hads_log.h"
#include "korvimo_writers.h"
#include "test_support.h"
#include "tool_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char *kTemplate = "/tmp/ccd.template";
constexpr const char *kOutput = "/tmp/ccd.out";

const char *const kRegistry =
    "BEGIN;\nCKSUM = 0;\n"
    "SERVICE { SERVICE_NAME = nfs; SERVICE_STATE = on; SERVICE_APIVERSION = 1;\n"
    "  SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START; METHOD_PATH = /nfs/start; }\n"
    "    SERVICE_METHOD { METHOD_TYPE = STOP; METHOD_PATH = /nfs/stop; } } }\n"
    "SERVICE { SERVICE_NAME = db; SERVICE_STATE = off; SERVICE_APIVERSION = 1;\n"
    "  SERVICE_DEPENDSON { SERVICE_NAME = nfs; }\n"
    "  SERVICE_METHODS { SERVICE_METHOD { METHOD_TYPE = START_NET; METHOD_PATH = /db/s; }\n"
    "    SERVICE_METHOD { METHOD_TYPE = STOP_NET; METHOD_PATH = /db/t; } } }\n"
    "END;\n";

void write_whole(const char *path, const void *data, size_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
        std::abort();
}

std::string read_whole(const char *path) {
    std::string text;
    int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        std::abort();
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Every line of the template (as the copy reads it, up to a NUL) comes in the copy, in order;
// the writer only inserts lines.
bool holds_in_order(std::string_view copy, std::string_view tmpl) {
    size_t at = 0;
    while (!tmpl.empty()) {
        size_t end = tmpl.find('\n');
        std::string_view line = tmpl.substr(0, end == std::string_view::npos ? tmpl.size() : end);
        line = line.substr(0, line.find('\0'));
        // The template's own DS_QEL line for nfs gives way to the generated one.
        bool replaced = line.find("DS_QEL") != std::string_view::npos &&
                        line.find("nfs") != std::string_view::npos;
        size_t found = replaced ? at : copy.find(line, at);
        if (found == std::string_view::npos)
            return false;
        at = replaced ? at : found + line.size();
        tmpl = end == std::string_view::npos ? std::string_view() : tmpl.substr(end + 1);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // The registered services file of its own, in a private /etc; the corpus and the
    // artifacts stay where the command line names them.
    korvimo_test::enter_private_namespace(korvimo_test::paths_in_arguments(*argc, *argv));
    hads_setlog("fuzz", HADS_LOG_STDERR, 0);
    write_whole(HADS_SERVICES_FILE, kRegistry, std::string_view(kRegistry).size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_whole(kTemplate, data, size);
    std::unique_ptr<UpgradeConfig> model = tool_test::make_model(1, 1);
    int rc = write_ccdfile(model.get(), kTemplate, kOutput);
    if (rc == 0 && !holds_in_order(read_whole(kOutput),
                                   std::string_view(reinterpret_cast<const char *>(data), size)))
        std::abort();
    ::unlink(kOutput);
    return 0;
}
