/*
 * Presents the tail of a runner's console as list rows, narrowed by a text filter. rebuild()
 * copies the matching lines into rows_, and data() answers from that copy. A change in the
 * console's own list arrives at countMoved(), which rebuilds, announces a new total, asks the pane
 * to scroll and marks errors read. A new runner or filter rebuilds as well.
 */
#include "simscreen/phone/ConsoleModel.h"

#include "shell/SetIfChanged.h"
#include "taskscreen/wording/PanelWords.h"
#include "project/ProjectVM.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pevra {

ConsoleModel::ConsoleModel(QObject* parent) : QAbstractListModel(parent) {}

QObject* ConsoleModel::runnerObject() const { return runner_.data(); }
void ConsoleModel::setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }

void ConsoleModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    // The connections belong to the previous console, which would otherwise keep rebuilding this
    // model.
    for (auto& c : wires_) disconnect(c);
    wires_.clear();
    if (runner) {
        auto* list = &runner->console()->lines();
        // Every change of the held lines, a trim at the same count included, redraws the window.
        for (auto sig : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            wires_.push_back(connect(list, sig, this, [this] { countMoved(); }));
        wires_.push_back(connect(list, &QAbstractItemModel::modelReset, this, [this] { countMoved(); }));
        wires_.push_back(connect(runner->status(), &RunStatus::stateChanged, this, &ConsoleModel::waitingTextChanged));
    }
    // Taken from the new runner at once, so the next countMoved() compares against its count and
    // not the old runner's.
    lastTotal_ = total();
    rebuild();
    emit runnerChanged();
    emit totalChanged();
    emit waitingTextChanged();
    markRead();
}

void ConsoleModel::setFilter(const QString& filter) {
    if (!assignIfChanged(filter_, filter)) return;
    // totalChanged isn't needed here: total() counts the held lines, not the filtered rows.
    rebuild();
    emit filterChanged();
}

int ConsoleModel::total() const { return runner_ ? int(runner_->console()->lines().size()) : 0; }

QString ConsoleModel::waitingText() const {
    return runner_ && runner_->status()->state() == Session::State::ready ? "Nothing printed yet."
                                                                : "The console fills once the app is running.";
}

void ConsoleModel::setShown(bool shown) {
    if (!setIfChanged(shown_, shown, this, &ConsoleModel::shownChanged)) return;
    // Errors that came in while the pane was hidden count as read once it is shown.
    if (shown_) {
        emit followNewest();
        markRead();
    }
}

void ConsoleModel::countMoved() {
    // Runs even at an equal count: a line added and an old one trimmed leave the total alone but
    // move the rows. Only the total's signals depend on the number.
    rebuild();
    const int now = total();
    if (now != lastTotal_) {
        lastTotal_ = now;
        emit totalChanged();
        emit waitingTextChanged();
    }
    emit followNewest();
    markRead();
}

void ConsoleModel::markRead() {
    // A hidden pane leaves the unread count standing, and a count already at 0 isn't written
    // again.
    if (shown_ && runner_ && runner_->console()->unreadErrors() != 0) runner_->console()->setUnreadErrors(0);
}

void ConsoleModel::rebuild() {
    // A full reset rather than single row changes, since a trim shifts every offset and the filter
    // may drop any line.
    beginResetModel();
    rows_.clear();
    if (runner_) {
        const auto& all = runner_->console()->lines().rows();
        const size_t first = all.size() > size_t(window) ? all.size() - size_t(window) : 0;
        for (size_t i = first; i < all.size(); ++i) {
            const QString& line = all[i];
            if (!filter_.isEmpty() && !line.contains(filter_, Qt::CaseInsensitive)) continue;
            // The offset is counted before filtering, so a line keeps its number under a filter
            // and the numbers shown may have gaps.
            rows_.push_back({int(i - first), line});
        }
    }
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int ConsoleModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant ConsoleModel::data(const QModelIndex& index, int role) const {
    // An index kept from before a rebuild may point past the shorter list.
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const Row& r = rows_[size_t(index.row())];
    switch (role) {
        case OffsetRole: return r.offset;
        case LineRole:
        case Qt::DisplayRole: return r.line;
        // Worked out from the text at each request; the row stores no level.
        case LevelRole: return QString::fromUtf8(PanelWords::levelName(PanelWords::consoleLevel(r.line.toStdString())));
    }
    return {};
}

QHash<int, QByteArray> ConsoleModel::roleNames() const {
    return {{OffsetRole, "offset"}, {LineRole, "line"}, {LevelRole, "level"}};
}

void ConsoleModel::clear() {
    // rows_ isn't touched here: it follows when the console's list signals its change.
    if (runner_) runner_->console()->lines().clear();
}

// Takes the lines from the console and not from rows_, so it isn't cut to the newest 1500 either.
QString ConsoleModel::allText() const {
    if (!runner_) return {};
    QStringList lines;
    for (const auto& l : runner_->console()->lines().rows()) lines << l;
    return lines.join('\n');
}

void ConsoleModel::copyAll() {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(allText());
    }
    Toast t;
    t.title = "Console copied";
    t.icon = "doc.on.doc";
    t.tint = "working";
    t.duration = 2.6;
    ProjectVM::showToast()(t);
}

}  // namespace pevra
