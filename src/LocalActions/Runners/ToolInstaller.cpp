/*
 * Turns the names of missing programs into one command to paste into a terminal. Homebrew counts
 * as present when brew is executable at one of two fixed paths. With Homebrew, the checked names
 * go to brew unchanged; without it, each goes through a fixed table to its Debian package.
 * withoutPackage names what that command leaves out. The overloads that take a bool or a file test
 * let callers decide the Homebrew question themselves.
 */
#include "LocalActions/Runners/ToolInstaller.h"

#include "LocalActions/Runners/ScriptRunner.h"

#include <QFileInfo>
#include <QHash>

namespace ToolInstaller {

bool isHomebrewInstalled()
{
    // A path counts only when it is a regular file the user may execute, so a folder named brew
    // does not.
    return isHomebrewInstalled([](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable();
    });
}

bool isHomebrewInstalled(const std::function<bool(const QString& path)>& isExecutableFile)
{
    // The second path is tested only when the first fails.
    return isExecutableFile(QStringLiteral("/opt/homebrew/bin/brew"))
        || isExecutableFile(QStringLiteral("/usr/local/bin/brew"));
}

std::optional<QString> knownPackage(const QString& tool)
{
    // Programs scripts commonly need, with the package of this system that installs each.
    static const QHash<QString, QString> packages{
        {"convert", "imagemagick"}, {"identify", "imagemagick"}, {"mogrify", "imagemagick"},
        {"composite", "imagemagick"}, {"montage", "imagemagick"}, {"gm", "graphicsmagick"},
        {"ffmpeg", "ffmpeg"}, {"ffprobe", "ffmpeg"}, {"exiftool", "libimage-exiftool-perl"},
        {"pdftotext", "poppler-utils"}, {"pdfinfo", "poppler-utils"}, {"pdftoppm", "poppler-utils"},
        {"pdfunite", "poppler-utils"}, {"pdfseparate", "poppler-utils"}, {"qpdf", "qpdf"},
        {"gs", "ghostscript"}, {"ocrmypdf", "ocrmypdf"}, {"tesseract", "tesseract-ocr"},
        {"pandoc", "pandoc"}, {"jq", "jq"}, {"xmllint", "libxml2-utils"}, {"xxd", "xxd"},
        {"rg", "ripgrep"}, {"fdfind", "fd-find"}, {"tree", "tree"}, {"file", "file"}, {"bc", "bc"},
        {"xclip", "xclip"}, {"xsel", "xsel"}, {"xdotool", "xdotool"}, {"notify-send", "libnotify-bin"},
        {"zip", "zip"}, {"unzip", "unzip"}, {"7z", "p7zip-full"}, {"xz", "xz-utils"},
        {"curl", "curl"}, {"wget", "wget"}, {"git", "git"}, {"sqlite3", "sqlite3"},
        {"python3", "python3"}, {"node", "nodejs"}, {"optipng", "optipng"}, {"pngquant", "pngquant"},
        {"jpegoptim", "jpegoptim"}, {"cwebp", "webp"}, {"dwebp", "webp"}, {"rsvg-convert", "librsvg2-bin"},
        {"heif-convert", "libheif-examples"}, {"qrencode", "qrencode"}, {"trans", "translate-shell"},
        {"aspell", "aspell"}, {"hunspell", "hunspell"}, {"espeak-ng", "espeak-ng"}, {"yt-dlp", "yt-dlp"},
    };
    // The lookup is exact and case-sensitive: "Convert" has no package.
    const auto found = packages.constFind(tool);
    if (found == packages.cend())
        return std::nullopt;
    return *found;
}

QString installCommand(const QStringList& tools)
{
    return installCommand(tools, isHomebrewInstalled());
}

QString installCommand(const QStringList& tools, bool homebrewInstalled)
{
    // Names that fail the tool-name check are dropped before either branch, so they never reach
    // the command text.
    QStringList valid;
    for (const QString& tool : tools)
        if (ScriptRunner::isValidToolName(tool))
            valid.append(tool);
    if (homebrewInstalled)
        return QStringLiteral("brew install ") + valid.join(QLatin1Char(' '));
    QStringList packages;
    for (const QString& tool : std::as_const(valid))
        if (const auto package = knownPackage(tool); package && !packages.contains(*package))
            packages.append(*package);
    // No known package gives an empty string, not a bare "sudo apt install ".
    if (packages.isEmpty())
        return {};
    return QStringLiteral("sudo apt install ") + packages.join(QLatin1Char(' '));
}

QStringList withoutPackage(const QStringList& tools)
{
    return withoutPackage(tools, isHomebrewInstalled());
}

QStringList withoutPackage(const QStringList& tools, bool homebrewInstalled)
{
    QStringList out;
    // The brew command names every tool itself, so none is left over.
    if (homebrewInstalled)
        return out;
    for (const QString& tool : tools)
        if (!knownPackage(tool) && !out.contains(tool))
            out.append(tool);
    return out;
}

} // namespace ToolInstaller
