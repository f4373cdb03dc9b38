/*
 * Turns what a person typed on the welcome screen, and the stored organization identifier, into
 * values a new project can use. The three functions are independent and keep no state beyond a
 * constant stop-word set. Unusable input yields a fallback in the first two, while welcomePrompt
 * only trims and prefixes the description.
 */
#include "home/Welcome.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace pevra {

std::string projectName(const std::string& description) {
    static const QSet<QString> stop = {"a", "an", "the", "app", "application", "for", "with", "that", "to", "of",
                                       "my", "and", "in", "on", "i", "want", "build", "make", "create", "simple",
                                       "new", "me", "which", "can", "lets", "please", "ios", "iphone"};
    const QString text = QString::fromStdString(description).toLower();
    QStringList words;
    QString word;
    auto flush = [&] {
        if (!word.isEmpty() && !stop.contains(word)) words << word;
        word.clear();
    };
    for (qsizetype i = 0; i < text.size() && words.size() < 2; ++i) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        // Characters above 0xFFFF fill two QChars; both must be copied and skipped together, or
        // the second half would be classified alone and split the word.
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        // Combining marks count as part of a word, so a letter followed by a separate accent is
        // not cut in two.
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            word += text.mid(i, width);
        else
            flush();
        i += width - 1;
    }
    // Keeps a last word that no separator follows. After an early stop `word` is already empty, so
    // this never adds a third.
    flush();
    if (words.isEmpty()) return "My App";
    QStringList out;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()); ++i) {
        QString w = words[i];
        const qsizetype width = w.at(0).isHighSurrogate() && w.size() > 1 ? 2 : 1;
        out << w.left(width).toUpper() + w.mid(width);
    }
    return out.join(' ').toStdString();
}

std::string organizationID(const std::string& stored) {
    const auto b = stored.find_first_not_of(" \t");
    if (b == std::string::npos) return defaultOrganizationID;
    const std::string id = stored.substr(b, stored.find_last_not_of(" \t") - b + 1);
    // True while the piece since the last dot has no character. It rejects ".a" and "a..b" at a
    // dot, and "a." at the final return.
    bool pieceEmpty = true;
    for (char c : id) {
        if (c == '.') {
            if (pieceEmpty) return defaultOrganizationID;
            pieceEmpty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            pieceEmpty = false;
        } else {
            return defaultOrganizationID;
        }
    }
    return pieceEmpty ? defaultOrganizationID : id;
}

std::string welcomePrompt(const std::string& description) {
    const auto b = description.find_first_not_of(" \t\n\r\v\f");
    const std::string d = b == std::string::npos ? "" : description.substr(b, description.find_last_not_of(" \t\n\r\v\f") - b + 1);
    return "Build this app in the new SwiftUI project: " + d;
}

}  // namespace pevra
