#pragma once
// An opener for tests: it keeps each address the app hands over instead of opening it. Install
// it with UrlOpener::setCurrent and put the desktop's back with setCurrent(nullptr).
#include "shell/Links.h"

#include <QString>
#include <QUrl>

#include <vector>

namespace pevra::apptest {

struct RecordingOpener : UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    /// The addresses as text, in the order they were handed over.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& url : opened) out.push_back(url.toString());
        return out;
    }
};

}  // namespace pevra::apptest
