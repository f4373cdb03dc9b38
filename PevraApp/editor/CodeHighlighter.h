#pragma once
#include "editor/Colouring.h"

#include <QSyntaxHighlighter>
#include <QTextLayout>

#include <optional>
#include <utility>

namespace pevra::editor {

/// Colours a document by the editor's rules. It only sets layout formats, so the document's undo
/// history holds typing alone. The whole text is coloured only inside the change that puts it in
/// (or a full rehighlight); an edit keeps the edited line's colours shifted with its text, and
/// `recolourWindow` later recolours the lines around the caret, re-marking only blocks whose
/// colours differ. In a view, the colours of the whole text are worked out at once but given to
/// the lines near the visible ones only; others get theirs as they come into view, since every
/// coloured line costs the text layout a run per colour.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    /// Attach before the text goes in: colouring then rides on the text's own change.
    CodeHighlighter(QTextDocument* document, Language language, bool dark);

    Language language() const { return language_; }
    void setDark(bool dark);
    bool dark() const { return dark_; }

    /// Recolours the lines around the selection [selStart, selEnd); answers how many blocks
    /// changed colours.
    int recolourWindow(int selStart, int selEnd);

    /// The document range `recolourWindow` would recolour.
    static std::pair<int, int> windowRange(const QTextDocument* doc, int selStart, int selEnd);

    /// Lines (block numbers) in view: from now on only lines near them are coloured as text goes
    /// in, and those not yet coloured are coloured now. Answers how many blocks changed colours.
    int setVisibleLines(int first, int last);
    /// How many lines either side of the visible ones are coloured with them.
    static constexpr int lineMargin = 100;

    /// True while the document reports a change made by colouring rather than by an edit.
    bool formatting() const { return depth_ > 0 || marking_ > 0; }

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Change {
        int position = 0, removed = 0, added = 0;
    };
    void noteChange(int position, int removed, int added);
    void applySpans(const std::vector<ColourSpan>& spans, int blockStart, int blockLength);
    void keepShifted(int blockStart, int blockLength);
    bool nearVisible(int blockNumber) const;
    // Re-marks the blocks in [from, to) (document positions) whose colours differ from `spans`.
    int remark(const std::vector<ColourSpan>& spans, int from, int to);
    // The whole text's colours follow an edit: runs after it move, runs across it are cut.
    void shiftWhole(const Change& change);
    // The window's fresh colours replace the whole text's colours within [from, to).
    void mergeWhole(const std::vector<ColourSpan>& window, int from, int to);
    QVector<QTextLayout::FormatRange> rangesFor(const std::vector<ColourSpan>& spans, int blockStart,
                                                int blockLength) const;
    QTextCharFormat format(SyntaxRole role) const;

    Language language_;
    bool dark_;
    bool inChange_ = false;
    bool wholeChange_ = false;
    Change change_;
    bool wholeValid_ = false;
    int depth_ = 0;
    int marking_ = 0;
    std::vector<ColourSpan> whole_;
    std::optional<std::pair<int, int>> visible_;
    const QVector<QTextLayout::FormatRange>* forced_ = nullptr;
};

}  // namespace pevra::editor
