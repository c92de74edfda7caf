#pragma once

// The program's command line: what to watch and which log file to use.

#include "changemonitor.h"
#include "lineoutput.h"

#include <QStringList>

struct Options {
    kestro::kernel::WatchScope scope;  // --watch folders and --exclude paths, made absolute
    QStringList files;                 // FILE, at most one
    kestro::LineOutput::Config output; // --json, --syslog, --syslog-socket
};

// Reads the command line as the program was given it (argv[0] first), before anything opens
// a display: paths are taken byte for byte, as the file system names them. Returns -1 to go
// on with *options filled in, or the status to end with: 0 after --help or --version, 2 for
// a usage error and 1 for a path that cannot be used, either of which it has said.
int ParseOptions(int argc, char* argv[], Options* options);
