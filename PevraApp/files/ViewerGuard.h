#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pevra {

/// What the guards of an open viewer read: whether it holds unsaved edits, and how to ask the
/// person about them.
struct DirtyBox {
    bool dirty = false;
    std::function<void()> ask = [] {};
};

/// The hold-open check over a viewer's record: while it is dirty, ask the person and hold.
std::function<bool()> holdOpenCheck(std::weak_ptr<DirtyBox> box);

/// Keeps unsaved edits on screen: the app asks it before it shows another file. One per app;
/// the viewer that installed the hold is its owner, and only the owner takes it away. GUI thread.
class ViewerGuard {
public:
    static ViewerGuard& shared();

    /// Installs the hold of the viewer whose record is `box` (a newer viewer replaces an older).
    void install(const std::shared_ptr<DirtyBox>& box);
    /// Takes the hold away, but only when `box` still owns it.
    void release(const std::shared_ptr<DirtyBox>& box);
    bool ownedBy(const std::shared_ptr<DirtyBox>& box) const { return !owner_.expired() && owner_.lock() == box; }
    bool holding() const { return bool(holdOpen_); }
    /// Asks the hold, when there is one: whether the viewer shown must stay.
    bool holdsOpen() const { return holdOpen_ && holdOpen_(); }

    /// Whether a file may replace the one shown: yes with none or the same shown, otherwise yes
    /// unless the viewer holds (which asks the person about its edits).
    bool mayReplaceViewer(const std::optional<QString>& shown, const QString& with) const;

private:
    std::function<bool()> holdOpen_;
    std::weak_ptr<DirtyBox> owner_;
};

}  // namespace pevra
