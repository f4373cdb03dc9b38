/*
 * Offers and runs a file's preview, checking canPreview again when the button is pressed.
 */
#include "files/FilePreviewVM.h"

namespace pevra {

bool FilePreviewVM::canPreview() const {
    return path_.endsWith(".swift") && text_().contains("#Preview") && ready && ready();
}

void FilePreviewVM::showPreview() {
    if (canPreview() && show) show(path_);
}

}  // namespace pevra
