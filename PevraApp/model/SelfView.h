#pragma once
#include "support/Json.h"

#include <QDateTime>
#include <QImage>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class AppModel;
class SessionRegistry;

/// The app looking at itself: the "diag" dictionary and pictures of its own main window.
namespace SelfView {

/// The simulator screen's own counters, written by the screen view.
struct ScreenFacts {
    std::string framebuffer;
    std::string attach = "not attached";
    long long ticks = 0;
    long long damages = 0;
    std::string phoneColumn;
};
/// Where the screen view's counters come from (none: the empty facts). GUI thread.
void setScreenFacts(std::function<ScreenFacts()> source);

/// The diagnostics dictionary, read now. GUI thread.
JSONValue diagnostics(AppModel* model);
/// The last `keep` log lines as "time  text" (text cut to 160 characters).
JSONValue consoleLines(const std::vector<std::pair<QDateTime, std::string>>& log, size_t keep = 12);

/// The picture for the path: a "-popover.png" path takes the topmost visible popup, any other an
/// open modal sheet of the main window, else the main window. An error text when there is none.
struct Picture {
    QImage image;
    std::optional<std::string> error;
};
/// Takes the picture for a path: the views' part, set once at start-up (SelfPicture::take).
using PictureTaker = std::function<Picture(const std::string&)>;
void setPictureTaker(PictureTaker taker);
/// The picture through the taker; without one, "no view". GUI thread.
Picture grab(const std::string& path);
/// Encodes and writes through a temporary file renamed over the path: a link there is replaced,
/// never written through. An error text on failure. Any thread.
std::optional<std::string> writePng(const QImage& image, const std::string& path);

/// Records the app's main window to a movie and waits for the end (request threads): path,
/// seconds, fps, scale, screenshot sequence. Set once at start-up by the window recorder's owner;
/// empty: "apprecord" answers that the app cannot record.
using Recorder = std::function<std::optional<std::string>(const std::string&, double, double, double, bool)>;
void setRecorder(Recorder recorder);
std::optional<std::string> record(const std::string& path, double seconds, double fps, double scale, bool shots);

}  // namespace SelfView
}  // namespace pevra
