/*
 * Indexes line starts in one pass over the text, then measures the longest line through line(). An
 * empty text still has one, empty, line.
 */
#include "files/TextLines.h"

#include <algorithm>

namespace pevra {

TextLines::TextLines(QString text) : text_(std::move(text)) {
    const int size = int(text_.size());
    starts_.push_back(0);
    const QChar* data = text_.constData();
    for (int i = 0; i < size; ++i) {
        if (data[i] == u'\n') starts_.push_back(i + 1);
    }
    for (int i = 0; i < count(); ++i) longest_ = std::max(longest_, int(line(i).size()));
}

QStringView TextLines::line(int line) const {
    const int from = start(line);
    int to = line + 1 < count() ? start(line + 1) - 1 : int(text_.size());
    if (to > from && text_[to - 1] == u'\r') --to;
    return QStringView(text_).mid(from, to - from);
}

}  // namespace pevra
