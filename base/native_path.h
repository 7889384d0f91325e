#pragma once
// File names as the system holds them. On POSIX a name is bytes that need not
// be UTF-8 (an old disk, another locale); Qt would turn such bytes into U+FFFD
// and so name another file. Here they travel in a QString as lone surrogates
// U+DC80..U+DCFF, one a byte, and reach the system unchanged.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// The name for bytes the system gave (argv, getcwd, readdir).
QString pathFromNative(const QByteArray &bytes);
// The bytes to give the system for a name made by pathFromNative (or any Qt name).
QByteArray nativePath(const QString &path);

// The program's arguments, file names unchanged.
QStringList nativeArguments(int argc, char **argv);
// The current folder, unchanged.
QString currentFolder();

// path made absolute against the current folder, without touching the system.
QString absoluteFilePath(const QString &path);

enum class PathKind { Missing, File, Folder, Other };
// What path is, links followed.
PathKind pathKind(const QString &path);
bool isSymbolicLink(const QString &path);
// Where the link at path points, made absolute; empty when path is no link.
QString linkTarget(const QString &path);
// The names in folder, sorted; empty when it cannot be read.
QStringList folderEntries(const QString &folder);
// Makes folder and its missing parents.
bool makeFolders(const QString &folder);
// Opens an existing file for reading; file says why not.
bool openExisting(QFile &file, const QString &path);
// A name Windows takes for a device whatever its extension (CON, NUL, COM1,
// LPT9.txt ...): a folder or file of that name cannot be made there.
bool isWindowsDeviceName(const QString &name);
