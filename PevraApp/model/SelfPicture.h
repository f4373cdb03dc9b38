#pragma once
#include "model/SelfView.h"

#include <string>
#include <vector>

class QWindow;

namespace pevra {

/// The app's pictures of its own windows, for the "appshot" request: the views' side of SelfView.
namespace SelfPicture {

/// The picture for the path: a "-popover.png" path takes the topmost visible popup, any other an
/// open modal sheet of the main window, else the main window. An error text when there is none.
/// GUI thread.
SelfView::Picture take(const std::string& path);

/// Windows a picture may be of: wider than 300, in the application's order.
std::vector<QWindow*> candidates();

}  // namespace SelfPicture
}  // namespace pevra
