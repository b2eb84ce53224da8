// The program's lines of a file written as the driver makes them: the
// console's to standard output, the log's to the log (cli/log.h), and the
// open line told to the interruption handler (cli/interruption.h).
#pragma once

#include "files/file_report.h"

namespace quendril {

const FileReport* file_report_direct();

}  // namespace quendril
