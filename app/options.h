#pragma once

// The program's command line: what to watch and which log file to use.

#include "changemonitor.h"
#include "log/lineoutput.h"

#include <QStringList>

struct Options {
    kestro::kernel::WatchScope scope;  // --watch folders, made absolute
    QStringList files;                 // FILE, at most one
    kestro::LineOutput::Config output; // --json, --syslog, --syslog-socket
};

// Reads the command line (the program's name first). Returns -1 to go on with *options
// filled in, or the status to end with: 0 after --help or --version, 2 for a usage error,
// which it has said.
int ParseOptions(const QStringList& arguments, Options* options);
