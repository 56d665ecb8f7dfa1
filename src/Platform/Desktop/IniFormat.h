#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <optional>

// The INI layout the settings file has always had (the one QSettings reads and writes): "[section]"
// lines, "key=value" lines, keys and values escaped. Read here from bytes already in memory, so
// that the file itself is read by the guarded reader, and written back whole.
namespace IniFormat {

// Every key of the text ("section/key"; a key of the [General] section has no section), with its
// value as it stands in the text, still escaped. Of a key given twice, the last holds.
using Entries = QMap<QString, QByteArray>;
Entries parse(QByteArrayView text);

// The text a value stands for when it is one string; none when it is a list or a value of
// another type ("@ByteArray(...)", "@Variant(...)").
std::optional<QString> stringOf(QByteArrayView value);
// A string as a value.
QByteArray valueOf(const QString& text);

// The whole text: sections in order of their names, [General] first, keys in order in each. A
// value is written as it stands, so what this program did not write is kept as it was.
QByteArray text(const Entries& entries);

} // namespace IniFormat
