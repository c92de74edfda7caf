#pragma once

#include <QString>

namespace kestro {

// The system's reason for an error number, for a text that carries it inside a sentence or
// hands it back to its caller; a note that only ends with the reason goes through
// kestro::Note(text, error). Unlike strerror, safe on the reader thread.
QString ErrnoText(int error);

} // namespace kestro
