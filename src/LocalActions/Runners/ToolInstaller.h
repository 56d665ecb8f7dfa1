#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the user can paste into a terminal to get missing tools.
namespace ToolInstaller {

bool isHomebrewInstalled();
bool isHomebrewInstalled(const std::function<bool(const QString& path)>& isExecutableFile);

// The Debian package that brings a program, for the programs whose package is known: a package
// is often named otherwise (convert comes with imagemagick, pdftotext with poppler-utils), so no
// name is guessed. None for any other program.
std::optional<QString> knownPackage(const QString& tool);

// "brew install " and the valid tool names joined by blanks when Homebrew is there; otherwise
// "sudo apt install " and the known packages of the tools, each once, or nothing when no package
// is known. A name that is not a valid tool name is never included.
QString installCommand(const QStringList& tools);
QString installCommand(const QStringList& tools, bool homebrewInstalled);
// The tools that command does not bring: none with Homebrew, else those without a known package.
QStringList withoutPackage(const QStringList& tools);
QStringList withoutPackage(const QStringList& tools, bool homebrewInstalled);

} // namespace ToolInstaller
