/*
 * Decides from a read's findings whether a file is past the editor's limits, and words the reason.
 * measure() stores the figures first; largeTitle() and largeNote() then derive their text from
 * them, and openReadOnly() builds the line model on request from the text kept for a large file.
 */
#include "files/LargeFileVM.h"

#include "editor/Colouring.h"
#include "files/ReadOnlyLines.h"
#include "files/TextLines.h"

#include <QLocale>

namespace pevra {

namespace {

QString count(qint64 n) { return QLocale(QLocale::English).toString(n); }
QString bytes(qint64 n) {
    // Steps of 1024: 70000 gives "68 KB", 32 * 1024 * 1024 gives "32.0 MB", and below 1024 the
    // exact count is shown.
    if (n >= 1024 * 1024) return QString::number(double(n) / (1024 * 1024), 'f', 1) + " MB";
    if (n >= 1024) return QString::number(double(n) / 1024, 'f', 0) + " KB";
    return count(n) + " bytes";
}

}  // namespace

LargeFileVM::LargeFileVM(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {}

LargeFileVM::~LargeFileVM() = default;

void LargeFileVM::measure(bool picture, qint64 size, bool showable, std::shared_ptr<const TextLines> lines) {
    size_ = size;
    showable_ = showable;
    if (lines) {
        lineCount_ = lines->count();
        longestLine_ = lines->longest();
    }
    // Both limits are exclusive: a file of exactly 65536 bytes whose longest line has 10000 units
    // still goes to the editor.
    large_ = !picture && (!showable || (lines && (size > ViewerLimits::editBytes || longestLine_ > ViewerLimits::editLineUnits)));
    if (large_ && lines) textLines_ = std::move(lines);
    emit changed();
}

QString LargeFileVM::largeTitle() const {
    if (!large_) return {};
    return showable_ ? QStringLiteral("Too large to edit here") : QStringLiteral("Too large to show here");
}

QString LargeFileVM::largeNote() const {
    if (!large_) return {};
    const QString name = path_.mid(path_.lastIndexOf('/') + 1);
    if (!showable_)
        return QString("%1 is %2; Pevra shows files up to %3.").arg(name, bytes(size_), bytes(ViewerLimits::showBytes));
    if (size_ > ViewerLimits::editBytes)
        return QString("%1 is %2 in %3 lines; the editor takes files up to %4.")
            .arg(name, bytes(size_), count(lineCount_), bytes(ViewerLimits::editBytes));
    return QString("%1 has a line of %2 characters; the editor takes lines up to %3.")
        .arg(name, count(longestLine_), count(ViewerLimits::editLineUnits));
}

QObject* LargeFileVM::lines() const { return lines_; }

void LargeFileVM::openReadOnly() {
    // A second call keeps the existing model, and a file that was too large to read has no lines
    // to show.
    if (!large_ || lines_ || !textLines_) return;
    lines_ = new ReadOnlyLines(textLines_, editor::languageOf(path_), this);
    emit readOnlyChanged();
}

}  // namespace pevra
