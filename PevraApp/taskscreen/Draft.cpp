/*
 * Joins two stores into one draft: the attachment list holds the order and the chip texts, and a
 * map holds the picked element behind a chip. The element's id, as text without braces, is the key
 * in both, so reading goes through the list and looks each element up. Changes to the list are
 * passed on as attachmentsChanged.
 */
#include "taskscreen/Draft.h"

#include "shell/SetIfChanged.h"
#include "tasks/TaskVM.h"

namespace pevra {

namespace {
QString idOf(const PickedElement& e) { return e.id.toString(QUuid::WithoutBraces); }
// The chip's second line: the element's place, or where it is when it has none.
QString subtitleOf(const PickedElement& e) { return e.place().isEmpty() ? e.where() : e.place(); }
}  // namespace

Draft::Draft(QObject* parent) : QObject(parent) {
    connect(&list_, &AttachmentList::changed, this, &Draft::attachmentsChanged);
}

// Only direct children are searched, and a new draft gets the task as its parent, so later calls
// find the same one and it is deleted with the task.
Draft& Draft::of(TaskVM& task) {
    if (auto* d = task.findChild<Draft*>(QString(), Qt::FindDirectChildrenOnly)) return *d;
    return *new Draft(&task);
}

void Draft::setText(const QString& text) {
    setIfChanged(text_, text, this, &Draft::textChanged);
}

std::vector<Draft::Item> Draft::items() const {
    std::vector<Item> out;
    for (const auto& a : list_.items()) {
        Item item{a, std::nullopt};
        // An id with no entry in the map still yields its attachment, just without an element.
        if (a.elementId)
            if (auto it = elements_.find(*a.elementId); it != elements_.end()) item.element = it->second;
        out.push_back(std::move(item));
    }
    return out;
}

// Elements go into the map before the list is set, so whoever reacts to the list's change already
// finds them through items().
void Draft::setItems(const std::vector<Item>& items) {
    std::vector<Attachment> list;
    for (const auto& i : items) {
        list.push_back(i.attachment);
        if (i.element) elements_[idOf(*i.element)] = *i.element;
    }
    list_.set(std::move(list));
}

bool Draft::add(const QString& path) {
    if (path.isEmpty()) return false;
    return list_.add(path);
}

void Draft::addElement(const PickedElement& element) {
    elements_[idOf(element)] = element;
    list_.addElement(idOf(element), element.title(), subtitleOf(element));
}

// Works on a copy of the list and returns before storing anything when no attachment has the id,
// so a late refinement cannot bring back a removed pick.
bool Draft::refine(const PickedElement& element) {
    const QString id = idOf(element);
    auto list = list_.items();
    bool found = false;
    for (auto& a : list)
        if (a.elementId == id) {
            a.elementTitle = element.title();
            a.elementSubtitle = subtitleOf(element);
            found = true;
        }
    if (!found) return false;
    elements_[id] = element;
    list_.set(std::move(list));
    emit attachmentsChanged();  // the element changed even when its title did not
    return true;
}

std::vector<PickedElement> Draft::elements() const {
    std::vector<PickedElement> out;
    for (const auto& i : items())
        if (i.element) out.push_back(*i.element);
    return out;
}

void Draft::setDropTargeted(bool on) {
    setIfChanged(dropTargeted_, on, this, &Draft::dropTargetedChanged);
}

// A counter rather than a flag, so that each request is a new value and nothing has to reset it.
void Draft::raiseShake() {
    ++shake_;
    emit shakeChanged();
}

void Draft::requestFocus() {
    ++focusRequests_;
    emit focusRequestsChanged();
}

}  // namespace pevra
