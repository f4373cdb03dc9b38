#pragma once
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace pevra {

/// How far the file viewer goes with a file, by its size. The editor (a Qt Quick TextEdit) lays
/// the whole text out at once when the text goes in and walks every line on each frame after an
/// edit, so its cost grows with the file; past these limits the viewer offers the file read-only
/// (only the lines in view are laid out) or in Xcode. The figures behind them are in bench/large_file.
struct ViewerLimits {
    /// The largest file (bytes) the editor takes: its load stays within a few frames.
    static constexpr int64_t editBytes = 64 * 1024;
    /// The longest line (UTF-16 units) the editor takes: each keystroke lays its line out again.
    static constexpr int editLineUnits = 10000;
    /// The largest file (bytes) shown read-only: it is read whole into memory (about twice its size).
    static constexpr int64_t showBytes = 32 * 1024 * 1024;
    /// Read-only lines show at most this many UTF-16 units; the rest is cut with an ellipsis.
    static constexpr int shownLineUnits = 2000;
};

/// A text with where each of its lines starts, found once (on a worker): any line is then reached
/// at once. Lines end at "\n"; a "\r" before it is not part of the line.
class TextLines {
public:
    explicit TextLines(QString text);

    const QString& text() const { return text_; }
    int count() const { return int(starts_.size()); }
    /// The line's start in the text (UTF-16 units).
    int start(int line) const { return starts_[size_t(line)]; }
    /// The line's text without its line break; line 0-based.
    QStringView line(int line) const;
    /// The length of the longest line (UTF-16 units).
    int longest() const { return longest_; }

private:
    QString text_;
    std::vector<int> starts_;
    int longest_ = 0;
};

}  // namespace pevra
