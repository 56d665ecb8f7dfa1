#pragma once

#include "ContextCore/FileOperation.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "SecurityCore/PrivacyLog.h"

#include <QList>
#include <QUrl>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

// Converts image files to another format, or shrinks them, writing each result beside its source
// under a free name; the source is never changed. png, jpeg, tiff and webp go through Qt's image
// plug-ins, heic through libheif.
//
// Only regular files are read, opened so that nothing blocks, and only pictures within
// `maximumPixels` (judged from what the file claims, before anything is allocated) and within the
// memory of this computer.
class ImageConverter {
public:
    // Why a file could not be converted, as the user is told.
    enum class Reason {
        formatUnavailable, // this system cannot write the format
        notAFile,          // a folder, a device, a pipe: nothing to read a picture from
        unreadable,        // the file could not be opened or read
        notAnImage,        // no picture this system reads, or a damaged one
        tooLarge,          // more pixels than any camera makes, or than this computer's memory holds
        diskFull,
        writeFailed,
        stopped, // the run was stopped before this file was done
    };

    struct FormatUnavailable {
        ImageFormat format;
        bool operator==(const FormatUnavailable&) const = default;
    };
    struct Unreadable {
        Reason reason = Reason::notAnImage;
        bool operator==(const Unreadable&) const = default;
    };
    struct WriteFailed {
        Reason reason = Reason::writeFailed;
        bool operator==(const WriteFailed&) const = default;
    };
    using ConversionError = std::variant<FormatUnavailable, Unreadable, WriteFailed>;
    static Reason reasonOf(const ConversionError& error);

    struct RunResult {
        QList<QUrl> produced; // the files written, in input order
        QList<QUrl> failed;   // the sources that could not be processed, in input order
        QList<Reason> reasons; // why each of `failed` failed, in the same order
        bool operator==(const RunResult&) const = default;
    };

    // Stops a run from another thread: a file not begun is not begun, one under way ends at its
    // decoder's next read (the streamed PNG to JPEG at its next band of rows) or once its
    // encoder returns, and nothing is written once `request()` has returned (it waits for a write
    // under way, never for encoding).
    class Stop {
    public:
        void request();
        bool requested() const { return m_requested.load(); }
        const std::atomic<bool>* flag() const { return &m_requested; }
        // Runs `write` unless a stop was requested; false when it was.
        template <typename Write>
        bool unlessRequested(Write&& write)
        {
            const std::lock_guard lock(m_writing);
            if (m_requested.load())
                return false;
            write();
            return true;
        }

    private:
        std::atomic<bool> m_requested{false};
        std::mutex m_writing;
    };

    static constexpr qint64 resizeQuality = 90;
    // More than the 200 megapixels of the largest phone and camera sensors.
    static constexpr qint64 maximumPixels = qint64(1) << 28;
    // A source larger than this is no picture within `maximumPixels`, however it is stored.
    static constexpr qint64 maximumFileSize = qint64(2) << 30;

    ImageConverter();
    // A converter that writes only `writable` (of what the platform offers); for a platform that
    // lacks some encoder.
    explicit ImageConverter(QList<ImageFormat> writable);
    // Stopped by `stop` (none: never).
    void setStop(std::shared_ptr<Stop> stop) { m_stop = std::move(stop); }

    // What this system can write, in ImageFormat order; asked anew on each call.
    static QList<ImageFormat> writableFormats();
    static bool canWrite(ImageFormat format);

    // The format a file's extension names, in any letter case and in each of its usual spellings
    // ("jpg", "jpeg", "jpe", "jfif" are jpeg; "tif" and "tiff" are tiff; "heic" and "heif" heic).
    static std::optional<ImageFormat> formatForExtension(const QString& path);

    // Only the first image of the file is used, turned as its orientation record says (the output
    // carries no such record). With `maxPixels` its longer side is brought down to at most that
    // many pixels. Lossy formats are written at quality / 100, kept within 0.01 and 1.0. A format
    // without transparency gets the picture composed on white. No metadata of the source is
    // copied. A source that is not an absolute local path is unreadable.
    std::expected<QUrl, ConversionError> convert(const QUrl& source, ImageFormat format, qint64 quality,
                                                 std::optional<qint64> maxPixels,
                                                 FileOperations& fileOperations) const;

    // Each file in turn; a failing file is listed in `failed` and the next one follows.
    RunResult run(const FileOperation& operation, const QList<QUrl>& files, FileOperations& fileOperations) const;

private:
    std::optional<QList<ImageFormat>> m_writable;
    std::shared_ptr<Stop> m_stop;
    PrivacyLog::Logger m_logger;
};
