#pragma once
#include "editor/Colouring.h"
#include "files/TextLines.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

namespace pevra {

class GuiPost;

/// The lines of a file too large to edit, for a list view that lays out only the lines in view.
/// Each row is a line's number and its text as styled text in the editor's colours, cut at
/// `ViewerLimits::shownLineUnits`. The colours of the whole text are worked out once on the pool
/// (up to `colourUnits`); lines show plain until they arrive. GUI thread.
class ReadOnlyLines : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int lineCount READ lineCount CONSTANT)
    /// UTF-16 units of the longest line as shown (after the cut).
    Q_PROPERTY(int columns READ columns CONSTANT)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool coloured READ coloured NOTIFY colouredChanged)
public:
    enum Role { NumberRole = Qt::UserRole + 1, LineRole, PlainRole };
    /// Texts this long or longer stay plain: colouring them would hold a worker for seconds.
    static constexpr int colourUnits = 4'000'000;

    ReadOnlyLines(std::shared_ptr<const TextLines> lines, editor::Language language, QObject* parent = nullptr);
    ~ReadOnlyLines() override;

    int lineCount() const { return lines_->count(); }
    int columns() const;
    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool coloured() const { return coloured_; }
    /// The row's line as styled text: escaped, spaces kept, colour runs as font tags.
    QString styled(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void darkChanged();
    void colouredChanged();

private:
    std::shared_ptr<const TextLines> lines_;
    bool dark_ = false;
    bool coloured_ = false;
    std::vector<editor::ColourSpan> spans_;
    std::shared_ptr<GuiPost> post_;
};

}  // namespace pevra
