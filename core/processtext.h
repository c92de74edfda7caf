#pragma once

// How the window names the process behind a change: the list's "Process" cell, what a row's
// tooltip adds to its text, and what Event Details shows below the event's text. The facts'
// texts were made safe when they were read and are shown as they are.

#include "processfacts.h"

#include <QString>

namespace kestro {

// "name (pid)", a kernel thread's name in brackets; "ended (pid)" for a process that ended
// before it could be read, "outside this namespace" for one in a pid namespace this one cannot
// see into; empty when nothing is known.
QString ProcessCell(const ProcessFacts& process);

// The lines a row's tooltip adds below its text: the process, its executable and its user,
// each where known; LF between them.
QString ProcessToolTip(const ProcessFacts& process);

// The lines Event Details shows below the event's text: the process, its executable, its
// user, its login user where that is another one, and its unit, each where known; CR LF
// between them, as in the description they join.
QString ProcessDetails(const ProcessFacts& process);

} // namespace kestro
