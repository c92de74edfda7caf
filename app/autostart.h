#pragma once

// Start at Login: the program's entry in the desktop's autostart folder (XDG Autostart), which
// starts it with the folders it watches now.

#include <QByteArrayList>
#include <QString>

namespace kestro {

// $XDG_CONFIG_HOME/autostart/Kestro.desktop, or ~/.config/autostart/Kestro.desktop where
// XDG_CONFIG_HOME is unset or not an absolute path. The window for the system service
// (service) has an entry of its own, Kestro-system.desktop, so that both can start at login.
QString AutostartFilePath(bool service = false);

// One argument of an Exec line, quoted as freedesktop.org's Desktop Entry format asks where it
// holds a character that the line would otherwise read differently, and escaped as a string value.
// False, with why, for an argument that no Exec line can carry as one: a line break or
// another control character.
bool QuoteExecArgument(const QString& argument, QString* quoted, QString* why);

// The autostart entry that starts program with --watch for each of the folders, or with
// --service for the window for the system service (service). False, with
// why, for a folder whose name is not valid UTF-8, which the entry (a UTF-8 file) cannot
// carry, or which QuoteExecArgument refuses.
bool AutostartEntry(const QString& program, const QByteArrayList& folders, QString* entry,
                    QString* why, bool service = false);

// Whether the entry is there (whatever it holds: the desktop would start what it names).
bool IsStartAtLogin(bool service = false);

// Writes the entry (in one step: no desktop ever reads half of it) or removes it. False,
// with why, when that cannot be done; nothing is changed then.
bool SetStartAtLogin(bool on, const QString& program, const QByteArrayList& folders, QString* why,
                     bool service = false);

} // namespace kestro
